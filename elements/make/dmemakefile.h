// Makefiles: how one content file is built from its sources. The base class resolves directory
// names written with a prefix; the application makefiles are the element files they were read from.
#pragma once
#include <string>

#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"

// One kind of makefile or source; lists of kinds end with a record whose typeName is null.
struct MakefileKind
{
    const char* typeName;
    const char* displayName;
    bool singleton;                // one source of the kind per makefile
    const char* defaultDirectory;  // in prefix form, for CDmeMakefile::ResolvePath
    const char* fileFilter;
    const char* fileFilterText;
};

class CDmeMakefile : public CDmElement
{
    DEFINE_ELEMENT(CDmeMakefile, CDmElement);

public:
    void OnConstruction() override;
    void OnDestruction() override;

    virtual const MakefileKind* GetMakefileKind() { return nullptr; }
    virtual const MakefileKind* GetSourceKinds() { return nullptr; }
    // The files the makefile builds; the base leaves the vector as it is.
    virtual void GetOutputs(CUtlVector<CUtlString>&) {}
    virtual CDmElement* CreateOutputElement() { return nullptr; }
    virtual void DestroyOutputElement(CDmElement*) {}
    // Reserved: null in every class.
    virtual CDmElement* QueryReserved() { return nullptr; }
    // A directory in prefix form.
    virtual const char* GetDefaultDirectory() { return "makefilegamedir:"; }

    // The file the makefile was read from or saved to; null without one.
    const char* GetFileName() const;
    // That file's directory with its trailing '/'; empty without a file (or when it does not fit).
    void GetMakefileDirectory(char* pOut, int nOutSize) const;
    // A path written with one of the prefixes "contentdir:", "gamedir:", "makefiledir:" or
    // "makefilegamedir:" (any letter case), or relative to the content directory, as a full path
    // with '/' separators and "." and ".." resolved. False, with pOut empty, when the path cannot be
    // resolved or does not fit.
    bool ResolvePath(const char* pPath, char* pOut, int nOutSize) const;
    void GetDefaultDirectoryPath(char* pOut, int nOutSize);

protected:
    void OnConstructionStep();
    void OnDestructionStep();
    std::string MakefileDirectory() const;
    // The file name without directory and extension; empty without a file.
    std::string FileBaseName() const;

private:
    CDmElementArrayVar m_Sources;
    // Nothing in the library sets it.
    CDmWeakElementHandle<CDmElement> m_OutputHandle;
};

// A makefile kept inside the element file it describes: its output is that file, its output element
// the element of the file that refers to it through "makefile".
class CDmeDCCMakefile : public CDmeMakefile
{
    DEFINE_ELEMENT(CDmeDCCMakefile, CDmeMakefile);

public:
    void OnConstruction() override;

    // The makefile's own file with the extension ".zef"; none without a file.
    void GetOutputs(CUtlVector<CUtlString>& outputs) override;
    // After DestroyOutputElement the file is read again first (the makefile itself is replaced by
    // the one read, whose output is answered).
    CDmElement* CreateOutputElement() override;
    void DestroyOutputElement(CDmElement*) override { m_bReloadPending = true; }
    const char* GetDefaultDirectory() override { return "makefiledir:../zef"; }

private:
    bool m_bReloadPending = false;
};

class CDmeMayaMakefile : public CDmeDCCMakefile
{
    DEFINE_ELEMENT(CDmeMayaMakefile, CDmeDCCMakefile);
};

class CDmeMayaModelMakefile : public CDmeMayaMakefile
{
    DEFINE_ELEMENT(CDmeMayaModelMakefile, CDmeMayaMakefile);

public:
    const MakefileKind* GetMakefileKind() override;
    const MakefileKind* GetSourceKinds() override;
};

class CDmeMayaAnimationMakefile : public CDmeMayaMakefile
{
    DEFINE_ELEMENT(CDmeMayaAnimationMakefile, CDmeMayaMakefile);

public:
    const MakefileKind* GetMakefileKind() override;
    const MakefileKind* GetSourceKinds() override;
};

class CDmeXSIMakefile : public CDmeDCCMakefile
{
    DEFINE_ELEMENT(CDmeXSIMakefile, CDmeDCCMakefile);

public:
    const MakefileKind* GetMakefileKind() override;
    const MakefileKind* GetSourceKinds() override;
};
