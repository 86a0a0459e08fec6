/*
 * ZEPComm, the serial link library: the whole interface of libZEPComm.so.
 *
 * It opens one serial port to the organizer, moves whole messages over it as
 * numbered packets (ENQ / SYN / data / ACK, two attempts a packet) and keeps a
 * process-wide error status with a catalogue of user messages.
 *
 * Threads: none of its own, no locks. Every call runs to completion on the
 * caller's thread (the user-interface thread) and, while it waits, keeps
 * pumping that thread's posted messages, so window procedures run inside a
 * call; that is how ZEPUserCancel reaches a transfer in progress.
 *
 * Ownership: texts are not kept. The block returned by ReceiveZep2 belongs to
 * the caller, who releases it with free(). Port handles are those returned by
 * OpenZep / OpenZepByName; -1 is the invalid handle. Window handles are
 * platform window ids, 0 = none.
 *
 * Results: non-zero (non-null) for success. Only the process-wide error status
 * tells why: 0 no error (a time-out leaves it 0), 999 the port did not open,
 * -1 cancelled by the user.
 */
#ifndef LINKLIB_EXPORTS_H
#define LINKLIB_EXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEP_API __attribute__((visibility("default")))

#define ZEP_INVALID_PORT (-1)
#define ZEP_STATUS_OPEN_FAILED 999
#define ZEP_STATUS_CANCELLED (-1)

/* Port handling. */
ZEP_API int32_t OpenZep(int32_t port_number);
ZEP_API int32_t OpenZepByName(const char* port_name);
ZEP_API int32_t CloseZep(int32_t port);
ZEP_API void FlushZep(int32_t port);
ZEP_API int32_t ZEPSetSpeed(int32_t port, uint32_t bits_per_second);

/* Transfers. Time-outs in milliseconds, 0 = no overall limit; `reserved` is ignored. */
ZEP_API int32_t SendZep(uint32_t window, int32_t port, const void* data, int32_t length,
                        uint32_t timeout_ms, uint32_t reserved);
ZEP_API int32_t SendZep1Packet(uint32_t window, int32_t port, const void* data, uint16_t count,
                               uint16_t block);
ZEP_API int32_t ReceiveZep(uint32_t window, int32_t port, void* destination, int32_t capacity,
                           int32_t* length, uint32_t timeout_ms, uint32_t reserved);
ZEP_API int32_t ReceiveZepRapid(uint32_t window, int32_t port, void* destination, int32_t capacity,
                                int32_t* length, uint32_t timeout_ms, uint32_t reserved);
/* The message in a zero-filled block grown in steps of 8192 bytes; free() it. */
ZEP_API void* ReceiveZep2(uint32_t window, int32_t port, int32_t* length, uint32_t timeout_ms,
                          uint32_t reserved);
/* `buffer` holds at least 2050 bytes; `block` is the expected block number in,
 * 0xFFFF out when the packet ended its message. */
ZEP_API int32_t ReceiveZep1Packet(uint32_t window, int32_t port, void* buffer, uint16_t* length,
                                  uint16_t* block);

/* Error status, message id, cancel flag and user messages. */
ZEP_API void ClearErrorStatus(void);
ZEP_API int32_t SetErrorStatus(int32_t status);
ZEP_API int32_t GetErrorStatus(void);
ZEP_API int32_t SetMessageID(int32_t id);
ZEP_API int32_t GetMessageID(void);
ZEP_API int32_t OutputMessage(uint32_t window);
ZEP_API void SetFormatString(const char* text);
ZEP_API int32_t ZEPUserCancel(int32_t flag);

/*
 * Extensions beside the nineteen entry points above: the organizer's loader.
 *
 * The loader's requests carry no sequence number, so a request it took twice
 * would be acted on twice: a write request taken again as its data, or a block
 * of image data taken as a request, runs a routine on the wrong bytes. From
 * ZEPSetDialogue(port, ZEP_DIALOGUE_LOADER) until ZEP_DIALOGUE_NORMAL or until
 * the port is opened or closed again, the link never hands a packet over again
 * once the far end may have taken it, and heals what it safely can:
 *  - sending: the second attempt asks to send for 13 s, past the 20 s for
 *    which a receiver hunts for the rest of a frame cut short; a SYN where the
 *    ACK is due is no answer, the ACK is still
 *    awaited; an ENQ where the ACK is due means the packet was taken and its
 *    answer begins (the next receive starts at SYN); an ENQ while we ask to
 *    send, right after a packet was received, is that packet again because our
 *    ACK was lost: it is received and must match (a far end that answers
 *    our SYN with its own gave the repeat up and takes our packet), and any
 *    other ENQ means the dialogue is out of step: nothing more is sent;
 *  - receiving: an ENQ at least 500 ms after our SYN, before any data frame,
 *    means the SYN was lost: SYN again; the data frame must be whole within
 *    10 s of our SYN; the second attempt waits 13 s for the sender's ENQ,
 *    longer than a sender waits for its ACK, so a sender whose frame we
 *    rejected or that was cut short is never cut off.
 * Results: 1 done, 0 for a port that is not open.
 */
#define ZEP_DIALOGUE_NORMAL 0
#define ZEP_DIALOGUE_LOADER 1
ZEP_API int32_t ZEPSetDialogue(int32_t port, int32_t dialogue);

/* What follows a request sent with SendZepRequest. */
/* The loader answers it at once. No ACK and no answer within 8 s (short of the
 * 10 s a receiver listens again for a frame it rejected): not taken, sent once more. */
#define ZEP_REQUEST_ANSWERED 0
/* Nothing answers it (a write request, the format call): once its data frame
 * went out without an ACK it is never sent again; the call fails. */
#define ZEP_REQUEST_UNANSWERED 1
/* Answered at another line speed (the speed tuning call): as UNANSWERED; when
 * it may have been taken, the caller switches speed and listens all the same. */
#define ZEP_REQUEST_ANSWERED_AT_NEW_SPEED 2
/* A call of a routine, answered once the routine has run, which may take up
 * to ZEP_ROUTINE_BOUND_MS. Its ACK missing, the link listens that long from
 * its data frame, sending nothing: the answer's ENQ proves it was taken (the
 * next receive starts at SYN); only silence that long means it was not, and
 * then it goes once more. Acknowledged, the next receive waits that long for
 * the answer's ENQ. */
#define ZEP_REQUEST_RUNS_ROUTINE 3
#define ZEP_ROUTINE_BOUND_MS 75000

/* One request as a single packet numbered 0xFFFF, under the loader's rules
 * whatever the dialogue. 1 when it was taken (acknowledged, or answered);
 * ZEP_REQUEST_MAYBE_TAKEN when its frame went out and no one can tell
 * whether the far end took it; 0 when it was not taken. */
#define ZEP_REQUEST_MAYBE_TAKEN 2
ZEP_API int32_t SendZepRequest(uint32_t window, int32_t port, const void* data, uint16_t count,
                               int32_t follows);

/*
 * Beside the others: why the last OpenZep / OpenZepByName of this library
 * failed, as facts (kind 0 after a success); the caller makes its sentence
 * from them. Versioned by its size: the caller sets `size` to sizeof its own
 * struct; the library fills the leading fields that fit in both and sets
 * `size` to the bytes it filled. Fields are only ever added at the end. Texts
 * end in NUL, cut to their arrays. Returns 1, or 0 for a null pointer or a
 * size below that of `size` itself.
 */
enum ZEPOpenRefusalKind {
  ZEP_OPENED = 0,
  ZEP_OPEN_BAD_NAME = 1,       /* not COMn and not a path */
  ZEP_OPEN_NO_SUCH_PORT = 2,   /* COMn that nothing resolves to */
  ZEP_OPEN_NO_SUCH_DEVICE = 3, /* the path names nothing */
  ZEP_OPEN_PERMISSION = 4,     /* the node's mode keeps the user out */
  ZEP_OPEN_IN_USE = 5,         /* another program holds the port: `detail` names it */
  ZEP_OPEN_CANNOT_LOCK = 6,    /* a stale lock that may not be removed */
  ZEP_OPEN_NOT_SERIAL_DEVICE = 7,
  ZEP_OPEN_OTHER = 8 /* `detail` is the system's reason */
};
typedef struct ZEPOpenRefusal {
  uint32_t size;
  int32_t kind; /* ZEPOpenRefusalKind */
  char name[256];
  char path[256]; /* what the name resolved to; "" when nothing */
  char detail[512];
  uint8_t node_known; /* who may open the node, for ZEP_OPEN_PERMISSION */
  uint32_t node_mode;
  char node_owner[64];
  char node_group[64];
} ZEPOpenRefusal;
ZEP_API int32_t ZEPGetOpenRefusal(ZEPOpenRefusal* refusal);

/* Beside the others: 1 when the device behind `port` went away (hung up,
 * unplugged, failed for good), else 0. */
ZEP_API int32_t ZEPPortGone(int32_t port);

/* The types a loader resolves the exports as: NameFn for each export, as
 * linklib_exports.def lists them (SendZepFn for SendZep, and so on). */
#define ZEP_EXPORT(binding, result, name, parameters) typedef result(*name##Fn) parameters;
#include "linklib_exports.def"
#undef ZEP_EXPORT

#ifdef __cplusplus
}
#endif

#endif /* LINKLIB_EXPORTS_H */
