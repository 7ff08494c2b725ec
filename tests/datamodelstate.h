// The whole state of the data model as text: every element in memory with its handle, id, type,
// name, file and values, where each handle an attribute holds leads, and every file id. Two texts
// taken around a failed read must be equal.
#pragma once
#include <string>

#include "datamodel/dmattribute.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "datamodel/idmserializerservices.h"
#include "foundation/uniqueid.h"
#include "foundation/utlbuffer.h"

inline std::string ObjectIdText(const DmUniqueId_t& id)
{
    char text[64];
    ObjectIdToString(id, text, sizeof(text));
    return text;
}

// A handle as attributes hold it: the element it names, the id it is kept for, or nothing.
inline std::string HandleText(DmElementHandle_t h)
{
    std::string text = std::to_string(h);
    DmUniqueId_t id;
    if (g_pDataModel->GetElement(h))
        return text;
    return text + (g_pDmSerializerServices->GetReferencedElementId(h, &id) ? " kept for " + ObjectIdText(id) : " nothing");
}

inline std::string DescribeDataModelState()
{
    std::string out;
    for (DmElementHandle_t h = g_pDataModel->FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID;
         h = g_pDataModel->NextAllocatedElement(h))
    {
        const CDmElement* pElement = g_pDataModel->GetElement(h);
        if (!pElement)
        {
            out += std::to_string(h) + " hidden\n";
            continue;
        }
        const char* pFile = g_pDataModel->GetFileName(pElement->GetFileId());
        out += std::to_string(h) + ' ' + ObjectIdText(pElement->GetId()) + ' ' + pElement->GetTypeString() + " \"" +
               pElement->GetName() + "\" in " + (pFile ? pFile : "no file") + '\n';
        for (const CDmAttribute* pAttr = pElement->FirstAttribute(); pAttr; pAttr = pAttr->NextAttribute())
        {
            out += std::string("  ") + pAttr->GetName() + ' ' + pAttr->GetTypeString() + ' ';
            if (pAttr->GetType() == AT_ELEMENT)
            {
                out += HandleText(pAttr->GetValue<DmElementHandle_t>());
            }
            else if (pAttr->GetType() == AT_ELEMENT_ARRAY)
            {
                CDmElementArrayConstRef<> array(pAttr);
                for (int i = 0; i < array.Count(); ++i)
                    out += HandleText(array.GetHandle(i)) + ", ";
            }
            else
            {
                CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
                pAttr->Serialize(buf);
                out.append(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
            }
            out += '\n';
        }
    }
    for (int i = 0; i < g_pDataModel->NumFileIds(); ++i)
    {
        const DmFileId_t fileid = g_pDataModel->GetFileId(i);
        if (fileid == DMFILEID_INVALID)
            continue;
        out += std::string("file ") + g_pDataModel->GetFileName(fileid) +
               (g_pDataModel->IsFileLoaded(fileid) ? " loaded" : "") + " root " +
               HandleText(g_pDataModel->GetFileRoot(fileid)) + " elements " +
               std::to_string(g_pDataModel->NumElementsInFile(fileid)) + '\n';
    }
    return out + "live handles " + std::to_string(g_pDataModel->GetAllocatedElementCount()) + '\n';
}
