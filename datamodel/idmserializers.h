// Encodings and format updaters as the data model sees them, and the header read from a ZEF file.
#pragma once
#include <cstdint>

#include "datamodel/dmattributetypes.h"
#include "datamodel/dmfileheader.h"

class CDmElement;
class CUtlByteBuffer;
class IDataModel;

// What a reader does with an element whose id a loaded element already carries.
enum DmIdConflictMode_t : int32_t
{
    CR_DELETE_NEW = 0,    // keep the loaded element; references in the file are redirected to it
    CR_DELETE_OLD = 1,    // the element read replaces the loaded one, taking its id and handle
    CR_COPY_NEW = 2,      // the element read gets a fresh id; references in the file follow it
    CR_FORCE_COPY = 3,    // every element read gets a fresh id
};

class IDmSerializer
{
public:
    virtual const char* GetName() const = 0;
    virtual const char* GetDescription() const = 0;
    virtual bool IsBinaryFormat() const = 0;
    virtual bool StoresVersionInFile() const = 0;
    virtual int GetCurrentVersion() const = 0;
    // False when the tree could not be written or the buffer reports an error.
    virtual bool Serialize(CUtlByteBuffer& buf, CDmElement* pRoot) = 0;
    virtual bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                             const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                             DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot) = 0;
    // Importers only: the file format what they read stands for.
    virtual const char* GetImportedFormat() const = 0;
    virtual int GetImportedVersion() const = 0;

protected:
    ~IDmSerializer() = default;
};

class IDmFormatUpdater
{
public:
    virtual const char* GetName() const = 0;
    virtual const char* GetDescription() const = 0;
    virtual const char* GetExtension() const = 0;
    virtual int GetCurrentVersion() const = 0;
    virtual const char* GetDefaultEncoding() const = 0;
    // Upgrades a tree read from a file of nSourceVersion to the current version.
    virtual bool Update(CDmElement** ppRoot, int nSourceVersion) = 0;

protected:
    ~IDmFormatUpdater() = default;
};

class IDmLegacyUpdater
{
public:
    virtual const char* GetName() const = 0;
    virtual bool IsLatestVersion() const = 0;
    virtual bool Update(CDmElement** ppRoot) = 0;
    // This version's conversion alone; false fails the read.
    virtual bool DoFixup(CDmElement* pRoot) = 0;

protected:
    ~IDmLegacyUpdater() = default;
};

// Registers the built-in encodings with a data model. The encodings live above the data model, so the
// serializer library hands this over once, where the data model is connected; Init calls it.
typedef void (*DmEncodingInstaller_t)(IDataModel* pDataModel);
void SetDmEncodingInstaller(DmEncodingInstaller_t pfnInstaller);
