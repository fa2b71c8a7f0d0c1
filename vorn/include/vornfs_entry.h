/*
 * vornfs_entry.h: the five entry points that libvornfs.so exports (version
 * node VERS_1.0). The daemon calls them one at a time from its request loop;
 * the loader tool calls VORNValidateArguments for a dry run.
 *
 * Results: VORNInit 0 running, -1 internal error or bad switch, -2 help
 * shown, -3 module already registered, -4 other registration failure (on
 * every failure the agent has shut itself down); VORNUpdate 1 nothing to
 * refresh, -1 refused arguments, else 0; the validators 0, -1 (and -2 help);
 * VORNShutdown always 0. No entry point throws.
 */
#ifndef VORN_INCLUDE_VORNFS_ENTRY_H_
#define VORN_INCLUDE_VORNFS_ENTRY_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t VORNInit(int32_t reserved, int32_t argc, char **argv);
int32_t VORNUpdate(int32_t reserved, int32_t argc, char **argv);
int32_t VORNValidateArguments(int32_t reserved, int32_t argc, char **argv);
int32_t VORNValidateArgumentsForUpdate(int32_t reserved, int32_t argc, char **argv);
int32_t VORNShutdown(void);

/* The entry points' types, for hosts that look them up with dlsym. */
typedef int32_t (*VORNInitFn)(int32_t, int32_t, char **);
typedef int32_t (*VORNShutdownFn)(void);

/* Termination-signal handler that nothing installs (kept for hosts that
 * want it): waits until the agent runs or has shut down, then shuts it down. */
void HandleTermSignal(int signalNumber);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_VORNFS_ENTRY_H_ */
