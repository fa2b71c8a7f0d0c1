// pending_operations.h: the operation-table slots whose operations live in
// units that are not linked yet. Each slot gets the real operation when its
// unit is present (a weak reference), else a placeholder that runs the
// operation frame for its connection handle and answers VORN_ERR_INTERNAL.

#ifndef VORN_AGENT_PENDING_OPERATIONS_H_
#define VORN_AGENT_PENDING_OPERATIONS_H_

#include <stdint.h>

#include "pelk_module.h"

struct PendingSlot {
  uint32_t slot;
  PELKOperation entry;  // the real operation, or its placeholder
};

uint32_t PendingSlotCount();
PendingSlot PendingSlotAt(uint32_t index);

extern "C" {
// Placeholders of the connection unit's connects and release.
uint32_t PendingConnectToTargetServiceEx(uint32_t *connection, char *targetName, char *userName,
                                         void *authentication, int32_t authenticationType);
uint32_t PendingConnectToTargetService(uint32_t *connection, char *targetName, char *userName,
                                       void *authentication);
uint32_t PendingReleaseTargetService(uint32_t *connection);
}

#endif  // VORN_AGENT_PENDING_OPERATIONS_H_
