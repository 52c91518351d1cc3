// Platform adapter: the device-information record and its fields, the
// interface list and every device setting, through the firmware services.
#pragma once

#include <cstdint>

// One local interface. The list head is a record of the same type that
// holds no interface; its next is the first interface.
struct vell_if {
    uint8_t mac[6];
    uint32_t ifindex;
    char *name;
    vell_if *next;
};

int vell_platform_init();
int vell_platform_free();

int vell_platform_get_if_list(vell_if **head, int *count);
int vell_platform_free_if_list(vell_if *head);
vell_if *vell_platform_search_if_by_index(vell_if *head, int ifindex);
