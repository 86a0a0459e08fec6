/*
 * TPXCmd, the command library: the whole interface of libTPXCmd.so.
 *
 * It keeps one connection to the organizer (made by TPXInit, which binds the
 * serial link library libZEPComm.so by name at run time), sends the
 * organizer's system commands over it and runs the reprogramming of its flash
 * (TPXWsysPatchSendVQ3).
 *
 * Threads: none of its own, no locks. Every export runs to completion on the
 * caller's thread, the user-interface thread. While the link library waits it
 * dispatches that thread's posted messages, so a window procedure may call
 * TPXUserCancel, TPXUseWM, TPXSetReproStatus or TPXGetReproStatus in the
 * middle of another export; those only store or load a value.
 *
 * Progress: the library registers the window message "WM_USER_TepixProgress"
 * when it is loaded and, while TPXUseWM(1) is in force, posts it to the window
 * given to TPXInit: wparam 2 with the image size in KB once, then wparam 1
 * with the index of each kilobyte sent. Trace texts go to the platform's trace
 * output ($VQ3_TRACE).
 *
 * Ownership: texts are not kept. The block returned by TPXWsysReceiveQimAll
 * belongs to the caller, who releases it with TPXFreeBuf. Window handles are
 * platform window ids, 0 = none.
 *
 * Results: booleans are one byte, 1 success, 0 failure. A failed system
 * command has already shown the link library's message for it, if any.
 * After TPXInit returned 0 only TPXUseWM, TPXSetReproStatus,
 * TPXGetReproStatus and TPXFreeBuf may be called.
 */
#ifndef CMDLIB_EXPORTS_H
#define CMDLIB_EXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TPX_API __attribute__((visibility("default")))

/* Connection. */
TPX_API uint8_t TPXInit(uint32_t owner_window);
TPX_API uint8_t TPXOpen(const char* port_name);
TPX_API int32_t TPXClose(void);
TPX_API void TPXFreeBuf(void* block);

/* System commands. */
TPX_API uint8_t TPXReceiveStart(void);
TPX_API uint8_t TPXWsysReset(void);
TPX_API uint8_t TPXWsysQuit(void);
TPX_API uint8_t TPXWsysReceiveQimAll(void** block, uint32_t* length);
TPX_API uint8_t TPXWsysSetBaud(uint32_t bits_per_second);

/* Library-wide switches. */
TPX_API void TPXUseWM(uint32_t flag);
TPX_API int32_t TPXUserCancel(int32_t flag);
TPX_API uint8_t TPXSetSpeed(int32_t bits_per_second);

/* Reprogramming: ROM image path, loader map path, transfer speed (19200, or
 * 38400 for any other value), send-command flag (low byte: send
 * "WSYS PATCH SEND" first). */
TPX_API uint8_t TPXWsysPatchSendVQ3(const char* rom_path, const char* map_path,
                                    int32_t transfer_baud, int32_t send_command);
TPX_API void TPXSetReproStatus(int32_t status);
TPX_API int32_t TPXGetReproStatus(void);

/*
 * Beside the fifteen: where the last TPXWsysPatchSendVQ3 stands, or how it
 * ended, as values (the trace texts are for people). Readable at any time,
 * also from a window procedure during the transfer; the engine sets it afresh
 * at the start of each run.
 *
 * Versioned by its size: the caller sets `size` to sizeof its own struct; the
 * library fills the leading fields that fit in both and sets `size` to the
 * bytes it filled. Fields are only ever added at the end. Returns 1, or 0 for
 * a null pointer or a size below that of `size` itself.
 */
enum TPXPhase {
  TPX_PHASE_NONE = 0,          /* no transfer since the library was loaded */
  TPX_PHASE_FILES = 1,         /* reading the ROM image and the loader map */
  TPX_PHASE_PATCH_COMMAND = 2, /* sending "WSYS PATCH SEND" */
  TPX_PHASE_READY_WAIT = 3,    /* asking the loader whether it is ready */
  TPX_PHASE_STEPS = 4,         /* the eight steps; `step` says which */
  TPX_PHASE_ENDED = 5          /* every step done, the data bank formatted */
};
enum TPXCause {
  TPX_CAUSE_NONE = 0,
  TPX_CAUSE_NO_ANSWER = 1,   /* a packet not taken or an answer that never came */
  TPX_CAUSE_CANCELLED = 2,   /* TPXUserCancel(1) */
  TPX_CAUSE_STATUS = 3,      /* the loader refused a request: `status` */
  TPX_CAUSE_OUT_OF_STEP = 4, /* an answer that does not fit the request */
  TPX_CAUSE_BUSY = 5,        /* the loader stayed busy past the ready wait's limit */
  TPX_CAUSE_FILES = 6,       /* the ROM image or the map is unusable or unreadable */
  TPX_CAUSE_PORT_LOST = 7    /* the port's device went away (hang-up, unplugged adapter) */
};
enum TPXTaken {
  TPX_TAKEN_NOTHING = 0, /* surely not taken */
  TPX_TAKEN_PERHAPS = 1, /* the frame went out unacknowledged: no one can tell */
  TPX_TAKEN_SURELY = 2
};
enum TPXRequest {
  TPX_REQUEST_NONE = 0,
  TPX_REQUEST_PATCH_COMMAND = 1,
  TPX_REQUEST_READY = 2,
  TPX_REQUEST_READ = 3,
  TPX_REQUEST_WRITE = 4,
  TPX_REQUEST_CALL = 5,
  TPX_REQUEST_FORMAT = 6 /* the data-bank format call */
};
typedef struct TPXTransferAccount {
  uint32_t size;
  int32_t phase;   /* TPXPhase */
  int32_t step;    /* 0 - 7 in TPX_PHASE_STEPS and after, else -1 */
  int32_t request; /* TPXRequest: the last one sent */
  int32_t cause;   /* TPXCause: why the run stopped; NONE while it runs or after success */
  int32_t status;  /* the loader's refusal code with TPX_CAUSE_STATUS, else 0 */
  /* Whether the organizer left its system for its loader (TPXTaken): from
   * "WSYS PATCH SEND"'s delivery, SURELY once its loader answered. With
   * send_command 0 the organizer is taken to be in its loader already. */
  int32_t loader_entered;
  int32_t request_taken;     /* TPXTaken: of the last request */
  uint32_t ready_answers;    /* ready queries the loader answered, busy ones included */
  uint8_t files_loaded;      /* the ROM image and map were read and found usable */
  uint8_t system_write_sent; /* a write request carrying the new system went out */
  uint8_t flash_begun;       /* the call that programs the flash went out */
  uint8_t format_confirmed;  /* the organizer took the format call, or proved it did */
  /* Counter texts traced so far (the ready wait's count, each kilobyte's
   * mark), counted before each is traced: one more than before a trace means
   * that trace is one. */
  uint32_t counters_traced;
} TPXTransferAccount;
TPX_API uint8_t TPXGetTransferAccount(TPXTransferAccount* account);

/*
 * Beside the fifteen: why the last TPXOpen failed, as facts the caller makes
 * its sentence from (kind 0 after a success), as the link library keeps
 * them. Versioned by its size as TPXTransferAccount is. Returns 1, or 0 for
 * a null pointer, a size below that of `size`, or a link library that does
 * not tell.
 */
enum TPXOpenRefusalKind {
  TPX_OPENED = 0,
  TPX_OPEN_BAD_NAME = 1,       /* not COMn and not a path */
  TPX_OPEN_NO_SUCH_PORT = 2,   /* COMn that nothing resolves to */
  TPX_OPEN_NO_SUCH_DEVICE = 3, /* the path names nothing */
  TPX_OPEN_PERMISSION = 4,     /* the node's mode keeps the user out */
  TPX_OPEN_IN_USE = 5,         /* another program holds the port: `detail` names it */
  TPX_OPEN_CANNOT_LOCK = 6,    /* a stale lock that may not be removed */
  TPX_OPEN_NOT_SERIAL_DEVICE = 7,
  TPX_OPEN_OTHER = 8 /* `detail` is the system's reason */
};
typedef struct TPXOpenRefusal {
  uint32_t size;
  int32_t kind; /* TPXOpenRefusalKind */
  char name[256];
  char path[256]; /* what the name resolved to; "" when nothing */
  char detail[512];
  uint8_t node_known; /* who may open the node, for TPX_OPEN_PERMISSION */
  uint32_t node_mode;
  char node_owner[64];
  char node_group[64];
} TPXOpenRefusal;
TPX_API uint8_t TPXGetOpenRefusal(TPXOpenRefusal* refusal);

/* The types a loader resolves the exports as: NameFn for each export, as
 * cmdlib_exports.def lists them (TPXInitFn for TPXInit, and so on). */
#define TPX_EXPORT(binding, result, name, parameters) typedef result(*name##Fn) parameters;
#include "cmdlib_exports.def"
#undef TPX_EXPORT

#ifdef __cplusplus
}
#endif

#endif /* CMDLIB_EXPORTS_H */
