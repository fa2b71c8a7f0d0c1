// resource_internal.h: what the units of the resource list share and no
// one else needs: the build options, the DRAV queries, the conversions into
// wide text, and the notifier that runs the change handlers.

#ifndef VORN_CORE_RESOURCES_RESOURCE_INTERNAL_H_
#define VORN_CORE_RESOURCES_RESOURCE_INTERNAL_H_

#include <stdint.h>
#include <wchar.h>

#include "resource_list.h"

// Fixed system paths; tests may build the unit with others.
#ifndef KRV_MTAB_PATH
#define KRV_MTAB_PATH "/etc/mtab"
#endif
#ifndef KRV_PROC_MOUNTS_PATH
#define KRV_PROC_MOUNTS_PATH "/proc/mounts"
#endif
#ifndef KRV_DRAV_DEVICE_PATH
#define KRV_DRAV_DEVICE_PATH "/dev/dravapi"
#endif
#ifndef KRV_MTAB_DIR
#define KRV_MTAB_DIR "/etc"
#endif
#ifndef KRV_QLP_CONFIG_PATH
#define KRV_QLP_CONFIG_PATH "/etc/opt/corvane/qlpserv.conf"
#endif
#ifndef KRV_QLP_CONFIG_DIR
#define KRV_QLP_CONFIG_DIR "/etc/opt/corvane"
#endif

namespace vorn_resources {

// --vornMode is "Talvex" or "Dual": the pseudo resource is offered.
bool offers_pseudo_resource();
bool use_vfs_for_drav_backup();
const ResourceDravQueries &drav_queries();

// Converts text of the server's code set into dst (capacity in bytes);
// 0, VORN_ERR_OUT_OF_MEMORY when it does not fit, VORN_ERR_INVALID_PATH
// when it cannot be converted.
uint32_t to_wide(const char *text, wchar_t *dst, uint64_t capacityBytes);
// The same into a new sized-allocator block with room for extra more
// characters; *out is NULL on failure.
uint32_t to_wide_alloc(const char *text, uint64_t extra, wchar_t **out);

// The volume separator of name space 0 (catalogue entry 18), narrow and wide.
const char *volume_separator();
const wchar_t *uni_volume_separator();

// The notifier: a pipe the SIGIO handler writes into and a thread that runs
// the handlers. Started once the locks exist; stopped before they go.
enum : uint8_t { kEventMountTable = 1, kEventQLPConfig = 2, kEventStop = 0x80 };
uint32_t install_notifier();   // pipe and handler; idempotent
void start_notifier_thread();  // after the locks and the first build
void stop_notifier();          // disarm, restore SIGIO, join, close the pipe
int mount_watch_descriptor();
int qlp_watch_descriptor();

}  // namespace vorn_resources

#endif  // VORN_CORE_RESOURCES_RESOURCE_INTERNAL_H_
