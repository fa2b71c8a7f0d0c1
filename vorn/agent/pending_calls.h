// pending_calls.h: calls from the life cycle and the small operations into
// units that are linked into the agent library when they are present
// (authentication, resource list, temporary files, cluster tracking,
// conversions, file-system tables, mail engine, connection logs).
//
// Each is a weak reference: while its unit is absent the pointer is null and
// the caller takes the path the feature's absence calls for (noted at each
// call). The units are linked whole into the library, so a present unit
// always resolves its references; an absent one is null, never a symbol of
// another library.

#ifndef VORN_AGENT_PENDING_CALLS_H_
#define VORN_AGENT_PENDING_CALLS_H_

#include <stdint.h>
#include <wchar.h>

#include "quillpost.h"

struct Connection;

// Hidden, so that a reference is resolved only inside this library at link
// time and never binds to a like-named symbol of another loaded module.
#define VORN_WEAK __attribute__((weak, visibility("hidden")))

extern "C" {
// identity and authentication
uint32_t SaveFSAccessId(void) VORN_WEAK;
void BindPAM(void) VORN_WEAK;
void UnbindPAM(void) VORN_WEAK;
int32_t DeInitTreetoTreeMigration(int32_t force) VORN_WEAK;
// temporary files
void CleanTempDirectory(void) VORN_WEAK;
void SwitchTempDirectory(void) VORN_WEAK;
// resource list
uint32_t VORNResourceInit(void) VORN_WEAK;
uint32_t VORNResourceShutdown(void) VORN_WEAK;
extern char *DravAdminMountPoint VORN_WEAK;
// file-system tables and names
void FS_InitFSTables(void) VORN_WEAK;
uint32_t FS_Fix4to2ByteUnicode(const wchar_t *wide, uint16_t **out) VORN_WEAK;
// conversions
uint32_t KRV_UTF8ToUnicode(const char *text, wchar_t **out, uint32_t *length)
    VORN_WEAK;
// cluster tracking
uint32_t InitCluster(void) VORN_WEAK;
void ShutdownCluster(void) VORN_WEAK;
uint32_t IsClusterTarget(const char *virtualServerName) VORN_WEAK;
uint32_t CheckClusterTargetOnThisNode(const char *virtualServerName) VORN_WEAK;
uint32_t LookupClusterTarget(const char *resourceName, char **poolFdn, uint32_t *address,
                             char **virtualServerName) VORN_WEAK;
uint32_t UnassignClusterTargetFromThisNode(const char *resourceName) VORN_WEAK;
uint32_t NotifyPELKClusterEvent(uint32_t eventType, void *eventRecord) VORN_WEAK;
// connection logs and mail engine
uint32_t CONN_RecreateLogs(struct Connection *connection) VORN_WEAK;
uint32_t ConfigureLog(struct Connection *connection, const char *path, int32_t which)
    VORN_WEAK;
void LoadQuillpostEngine(QuillpostEngineContext *engine) VORN_WEAK;
void UnloadQuillpostEngine(QuillpostEngineContext *engine) VORN_WEAK;
// the connect of the connection unit
uint32_t ConnectToTargetServiceEx(uint32_t *connection, char *targetName, char *userName,
                                  void *authentication, int32_t authenticationType)
    VORN_WEAK;
uint32_t ConnectToTargetService(uint32_t *connection, char *targetName, char *userName,
                                void *authentication) VORN_WEAK;
uint32_t ReleaseTargetService(uint32_t *connection) VORN_WEAK;
}

#endif  // VORN_AGENT_PENDING_CALLS_H_
