// The sources of a makefile: one element per file a content file is built from, holding the settings
// of its kind.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"

class CDmeMakefile;

class CDmeSource : public CDmElement
{
    DEFINE_ELEMENT(CDmeSource, CDmElement);

public:
    void OnConstruction() override;
    void OnDestruction() override;

    // The makefile types that can produce a source of this kind: a list ended by null, or null.
    virtual const char* const* GetProducerMakefileTypes() { return nullptr; }

protected:
    void OnConstructionStep();
    void OnDestructionStep() {}

private:
    // Nothing in the library sets it.
    CDmWeakElementHandle<CDmeMakefile> m_ProducerMakefile;
};

class CDmeSourceSkin : public CDmeSource
{
    DEFINE_ELEMENT(CDmeSourceSkin, CDmeSource);

public:
    void OnConstruction() override;
    const char* const* GetProducerMakefileTypes() override;

private:
    CDmaString m_SkinName;
    CDmaVar<bool> m_bFlipTriangles;
    CDmaVar<bool> m_bQuadSubd;
    CDmaVar<float> m_flScale;
};

class CDmeSourceCollisionModel : public CDmeSource
{
    DEFINE_ELEMENT(CDmeSourceCollisionModel, CDmeSource);

public:
    const char* const* GetProducerMakefileTypes() override;
};

class CDmeSourceAnimation : public CDmeSource
{
    DEFINE_ELEMENT(CDmeSourceAnimation, CDmeSource);

public:
    void OnConstruction() override;
    const char* const* GetProducerMakefileTypes() override;

private:
    CDmaString m_AnimationName;
    CDmaString m_SourceAnimationName;
};

// A scene file of a content-creation application.
class CDmeSourceDCCFile : public CDmeSource
{
    DEFINE_ELEMENT(CDmeSourceDCCFile, CDmeSource);

public:
    void OnConstruction() override;

protected:
    void OnConstructionStep();
    // 0 exports a model, 1 an animation.
    void SetExportType(int nType) { m_ExportType.Set(nType); }

private:
    CDmStringArrayVar m_RootDCCObjects;
    CDmaVar<int> m_ExportType;
    CDmaVar<float> m_FrameStart;
    CDmaVar<float> m_FrameEnd;
    CDmaVar<float> m_FrameIncrement;
};

class CDmeSourceMayaFile : public CDmeSourceDCCFile
{
    DEFINE_ELEMENT(CDmeSourceMayaFile, CDmeSourceDCCFile);
};

class CDmeSourceMayaModelFile : public CDmeSourceMayaFile
{
    DEFINE_ELEMENT(CDmeSourceMayaModelFile, CDmeSourceMayaFile);

public:
    void OnConstruction() override;
};

class CDmeSourceMayaAnimationFile : public CDmeSourceMayaFile
{
    DEFINE_ELEMENT(CDmeSourceMayaAnimationFile, CDmeSourceMayaFile);

public:
    void OnConstruction() override;
};

class CDmeSourceXSIFile : public CDmeSourceDCCFile
{
    DEFINE_ELEMENT(CDmeSourceXSIFile, CDmeSourceDCCFile);
};
