/*
 * Passes add, edit and lookup requests for one path to the Perforce client behind p4, with fixed
 * answers when p4 is null. The factory picks the real or the dummy class at creation.
 */
#include "foundation/p4file.h"

#include <new>

#include "foundation/connectlists.h"
#include "platform/public/ip4.h"

namespace
{
CP4FileFactory s_P4FileFactory;
}

CP4FileFactory* g_p4factory = &s_P4FileFactory;

CP4File::CP4File(const char* pFileName) : m_sFileName(pFileName)
{
}

bool CP4File::Edit()
{
    return p4 ? p4->OpenFileForEdit(m_sFileName.Get()) : true;
}

bool CP4File::Add()
{
    return p4 ? p4->OpenFileForAdd(m_sFileName.Get()) : true;
}

bool CP4File::IsFileInPerforce()
{
    return p4 ? p4->IsFileInPerforce(m_sFileName.Get()) : false;
}

CP4File* CP4FileFactory::CreateP4File(const char* pFileName)
{
    if (m_bDummyMode)
        return new (std::nothrow) CP4File_Dummy(pFileName);
    return new (std::nothrow) CP4File(pFileName);
}

bool CP4FileFactory::SetDummyMode(bool bDummyMode)
{
    // Affects only objects created later; existing ones keep their class.
    bool bOld = m_bDummyMode;
    m_bDummyMode = bDummyMode;
    return bOld;
}

void CP4FileFactory::SetChangelistDescription(const char* pDescription)
{
    if (!m_bDummyMode && p4)
        p4->SetChangelistDescription(pDescription);
}
