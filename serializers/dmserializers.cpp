/*
 * Brings the data model, the element framework and the serializers up and down as one unit. The
 * four functions at the end are called as connect, init, shutdown and disconnect; the first two go
 * from the data model upwards, the last two in reverse. Encodings are registered through a
 * callback handed to the data model, while importers and updaters are added later by
 * CDmSerializers::Init.
 */
#include "serializers/dmserializers.h"

#include "datamodel/dmelement.h"
#include "datamodel/dmelementframework.h"
#include "datamodel/idatamodel.h"
#include "foundation/strtools.h"
#include "platform/corert/dbg.h"
#include "platform/public/ifilesystem.h"
#include "serializers/encodings/dmserializerbinary.h"
#include "serializers/encodings/dmserializerkeyvalues.h"
#include "serializers/encodings/dmserializerkeyvalues2.h"
#include "serializers/kvimport/importactbusy.h"
#include "serializers/kvimport/importcommentary.h"
#include "serializers/kvimport/importentitylayer.h"
#include "serializers/kvimport/importkmf.h"
#include "serializers/kvimport/importkmt.h"
#include "serializers/updaters/dmformatupdaters.h"
#include "serializers/updaters/dmlegacyupdaters.h"

CDmSerializers g_DmSerializers;
IDmSerializers* g_pDmSerializers = &g_DmSerializers;

void InstallBuiltinEncodings(IDataModel* pDataModel)
{
    InstallKeyValuesSerializer(pDataModel);
    InstallKeyValues2Serializer(pDataModel);
    InstallBinarySerializer(pDataModel);
}

bool CDmSerializers::Connect(CreateInterfaceFn factory)
{
    // The interface is only probed for here; the pointer is not kept.
    if (!factory || !factory(FILESYSTEM_INTERFACE_VERSION, nullptr))
    {
        Warning("DmSerializers needs the file system to function");
        return false;
    }
    CDmFactoryRegistration::InstallFactories();
    return true;
}

void* CDmSerializers::QueryInterface(const char* pInterfaceName)
{
    // Returns null for a null or different name.
    return pInterfaceName && !K_CompareStrings(pInterfaceName, DMSERIALIZERS_INTERFACE_VERSION) ? this : nullptr;
}

// Registers with g_pDataModel, so the data model must be initialized first, as InitDataModel
// ensures.
int CDmSerializers::Init()
{
    InstallActBusyImporter(g_pDataModel);
    InstallCommentaryImporter(g_pDataModel);
    InstallEntitylayerImporter(g_pDataModel);
    InstallKMTImporter(g_pDataModel);
    InstallKMFImporter(g_pDataModel);
    InstallTPXV1Updater(g_pDataModel);
    InstallTPXV2Updater(g_pDataModel);
    InstallTPXV3Updater(g_pDataModel);
    InstallTPXV4Updater(g_pDataModel);
    InstallTPXV5Updater(g_pDataModel);
    InstallTPXV6Updater(g_pDataModel);
    InstallTPXV7Updater(g_pDataModel);
    InstallTPXV8Updater(g_pDataModel);
    InstallTPXV9Updater(g_pDataModel);
    InstallFormatUpdaters(g_pDataModel);
    return INIT_OK;
}

bool ConnectDataModel(CreateInterfaceFn factory)
{
    // The data model's Init registers the encodings through this: they live above it.
    SetDmEncodingInstaller(&InstallBuiltinEncodings);
    // Stops at the first failure, leaving the later systems unconnected.
    return g_pDataModel->Connect(factory) && g_pDmElementFramework->Connect(factory) &&
           g_pDmSerializers->Connect(factory);
}

int InitDataModel()
{
    int nResult = g_pDataModel->Init();
    // The first failing result is returned unchanged and later systems are not started.
    if (nResult != INIT_OK)
        return nResult;
    nResult = g_pDmElementFramework->Init();
    if (nResult != INIT_OK)
        return nResult;
    return g_pDmSerializers->Init();
}

void ShutdownDataModel()
{
    // Reverse of the init order, so the serializers go while the data model they registered with
    // still runs.
    g_pDmSerializers->Shutdown();
    g_pDmElementFramework->Shutdown();
    g_pDataModel->Shutdown();
}

void DisconnectDataModel()
{
    g_pDmSerializers->Disconnect();
    g_pDmElementFramework->Disconnect();
    g_pDataModel->Disconnect();
}
