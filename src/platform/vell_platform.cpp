// Platform record, initialisation and field access.
#include "vell_platform.h"

#include <cstdlib>

int vell_platform_init()
{
    return 0;
}

int vell_platform_free()
{
    return 0;
}

int vell_platform_get_if_list(vell_if **head, int *count)
{
    if (!head || !count)
        return -1;
    *head = static_cast<vell_if *>(std::calloc(1, sizeof(vell_if)));
    *count = 0;
    return *head ? 0 : -1;
}

int vell_platform_free_if_list(vell_if *head)
{
    while (head) {
        vell_if *next = head->next;
        std::free(head->name);
        std::free(head);
        head = next;
    }
    return 0;
}

vell_if *vell_platform_search_if_by_index(vell_if *head, int ifindex)
{
    if (!head)
        return nullptr;
    for (vell_if *e = head->next; e; e = e->next)
        if (static_cast<int>(e->ifindex) == ifindex)
            return e;
    return nullptr;
}
