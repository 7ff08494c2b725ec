// Start-up and per-input clean-up shared by the element-file fuzz targets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "datamodel/datamodel.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"
#include "serializers/dmserializers.h"

// Untyped, as the converter program reads: files of every format version read directly, and the
// legacy and format upgrade steps run over what was read.
inline void FuzzInitDataModel()
{
    LoggingSystem_ResetCurrentLoggingState();  // reports are expected; keep the run quiet
    g_pDataModel->OnlyCreateUntypedElements(true);
    // Keeps the built-in default factory, which types elements by the names the files give.
    g_pDataModel->DestroyElement(g_pDataModel->CreateElement("DmElement", "untyped"));
    CDmFactoryRegistration::InstallFactories();
    InitDataModel();
    g_pDataModel->SetUndoEnabled(false);
}

// Reads the bytes with the encoding through the data model (header included), writes whatever was
// read back in the same encoding, then unloads it.
inline void FuzzReadAndRewrite(const uint8_t* data, size_t size, const char* pEncoding, bool bText)
{
    static int s_nMode = 0;
    CUtlByteBuffer buf(data, int(size), CUtlByteBuffer::READ_ONLY | (bText ? CUtlByteBuffer::TEXT_BUFFER : 0));
    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    const DmIdConflictMode_t mode = DmIdConflictMode_t(s_nMode++ & 3);
    if (g_pDataModel->Unserialize(buf, pEncoding, "", nullptr, "fuzz.zef", mode, hRoot))
    {
        CUtlByteBuffer out(0, 0, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
        g_pDataModel->Serialize(out, pEncoding, "zef", hRoot);
    }
    const DmFileId_t fileid = g_pDataModel->FindFileId("fuzz.zef");
    if (fileid != DMFILEID_INVALID)
    {
        g_pDataModel->UnloadFile(fileid);
        g_pDataModel->RemoveFileId(fileid);
    }
}
