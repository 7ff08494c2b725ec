/*
 * Each registration pushes itself onto one linked list, which CreateInterface searches from the
 * head, so of two equal names the one registered later is found.
 */
#include "foundation/interface.h"

#include <cstring>

// Constant-initialised, so it is already null when the first static registration links itself in.
InterfaceRegistration* InterfaceRegistration::s_pHead = nullptr;

InterfaceRegistration::InterfaceRegistration(InstantiateFn pCreate, const char* pName)
    : m_CreateFn(pCreate), m_pName(pName), m_pNext(s_pHead)
{
    s_pHead = this;
}

void* CreateInterface(const char* pName, int* pReturnCode)
{
    for (InterfaceRegistration* pReg = InterfaceRegistration::s_pHead; pReg; pReg = pReg->m_pNext)
    {
        if (pName && strcmp(pReg->m_pName, pName) == 0)
        {
            if (pReturnCode)
                *pReturnCode = IFACE_OK;
            return pReg->m_CreateFn();
        }
    }
    if (pReturnCode)
        *pReturnCode = IFACE_FAILED;
    return nullptr;
}
