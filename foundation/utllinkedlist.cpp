#include "foundation/utllinkedlist.h"

#include <atomic>

#include "platform/corert/dbg.h"

void UtlLinkedListOverflowWarning(LinkedListOverflow_t kind)
{
    // A list that keeps failing would flood the log; the first few reports say enough.
    static std::atomic<int> s_nPrinted[2];
    if (s_nPrinted[kind].fetch_add(1) >= 10)
        return;
    if (kind == LINKEDLIST_OVERFLOW_ALLOCATOR)
        Warning("CUtlLinkedList overflow! (exhausted memory allocator)\n");
    else
        Warning("CUtlLinkedList overflow! (exhausted index range)\n");
}
