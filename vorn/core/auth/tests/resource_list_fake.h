// resource_list_fake.h: the resource list as the authentication tests need
// it: the list, the two locks and DRAV admin mount point, with a switch that
// makes taking the list's lock fail.

#ifndef VORN_CORE_AUTH_TESTS_RESOURCE_LIST_FAKE_H_
#define VORN_CORE_AUTH_TESTS_RESOURCE_LIST_FAKE_H_

#include "resource_list.h"

// Creates the locks and empties the list.
void FakeResourceListSetUp();
// Makes LockResourceList answer VORN_ERR_INTERNAL while set.
void FakeResourceListFailLock(bool fail);
// Puts one resource of that kind and mount point into the list (replacing it).
void FakeResourceListSetOne(const char *mountPoint, uint32_t kind);
void FakeResourceListClear();

#endif  // VORN_CORE_AUTH_TESTS_RESOURCE_LIST_FAKE_H_
