#pragma once

// The flat C interface of the Steam client library, as far as the ticket
// helper uses it: eleven entry points, the manual callback dispatch and the
// ticket response callback. Our own declarations, written from what the
// helper relies on; the stand-in library in this folder implements them.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HSteamPipe;
typedef int32_t HSteamUser;
typedef uint32_t HAuthTicket;

// One message of the manual callback dispatch.
typedef struct SteamCallbackMsg {
    HSteamUser user;
    int32_t callback_id;
    uint8_t* param;
    int32_t param_size;
} SteamCallbackMsg;

// The callback that confirms a requested authentication session ticket.
enum { kSteamTicketResponseCallback = 163 };

// Its parameter block starts with these two members.
typedef struct SteamTicketResponse {
    HAuthTicket ticket;
    int32_t result; // 1: success
} SteamTicketResponse;

// 0 when initialised; otherwise a failure code, and `error_message` (1024
// bytes) holds a NUL-terminated reason.
typedef int32_t (*SteamAPI_InitFlat_t)(char* error_message);
typedef void (*SteamAPI_Shutdown_t)(void);
typedef void (*SteamAPI_ManualDispatch_Init_t)(void);
typedef void (*SteamAPI_ManualDispatch_RunFrame_t)(HSteamPipe pipe);
typedef bool (*SteamAPI_ManualDispatch_GetNextCallback_t)(HSteamPipe pipe, SteamCallbackMsg* message);
typedef void (*SteamAPI_ManualDispatch_FreeLastCallback_t)(HSteamPipe pipe);
typedef HSteamPipe (*SteamAPI_GetHSteamPipe_t)(void);
typedef void* (*SteamAPI_SteamUser_v023_t)(void);
typedef bool (*SteamAPI_ISteamUser_BLoggedOn_t)(void* user);
typedef uint64_t (*SteamAPI_ISteamUser_GetSteamID_t)(void* user);
typedef HAuthTicket (*SteamAPI_ISteamUser_GetAuthSessionTicket_t)(void* user, void* ticket, int32_t max_size,
                                                                  uint32_t* size, void const* identity);

#ifdef __cplusplus
}
#endif
