/*
 * Sets up the attributes that hold the settings of each kind of makefile source, and lists the
 * makefile types able to produce some of them. Construction runs from the base class down, each
 * level adding its own attributes after the level above has finished. The Maya file kinds share
 * one set of attributes and differ in the export type they store last.
 */
#include "elements/make/dmesource.h"

#include "elements/make/dmemakefile.h"

IMPLEMENT_LISTED_ELEMENT(DmeSource, CDmeSource)
IMPLEMENT_LISTED_ELEMENT(DmeSourceSkin, CDmeSourceSkin)
IMPLEMENT_LISTED_ELEMENT(DmeSourceCollisionModel, CDmeSourceCollisionModel)
IMPLEMENT_LISTED_ELEMENT(DmeSourceAnimation, CDmeSourceAnimation)
IMPLEMENT_LISTED_ELEMENT(DmeSourceDCCFile, CDmeSourceDCCFile)
IMPLEMENT_LISTED_ELEMENT(DmeSourceMayaFile, CDmeSourceMayaFile)
IMPLEMENT_LISTED_ELEMENT(DmeSourceMayaModelFile, CDmeSourceMayaModelFile)
IMPLEMENT_LISTED_ELEMENT(DmeSourceMayaAnimationFile, CDmeSourceMayaAnimationFile)
IMPLEMENT_LISTED_ELEMENT(DmeSourceXSIFile, CDmeSourceXSIFile)

namespace
{
// The XSI makefile types name no class of the library.
const char* const kModelProducers[] = {"DmeMayaModelMakefile", "DmeXSIModelMakefile", nullptr};
// The null entry ends the list, as callers get no count.
const char* const kAnimationProducers[] = {"DmeMayaAnimationMakefile", "DmeXSIAnimationMakefile", nullptr};
}  // namespace

// CDmeSource -------------------------------------------------------------------------------------

void CDmeSource::OnConstruction()
{
    BaseClass::OnConstruction();
    // Not virtual: a derived class with a step of the same name hides this one, and both still
    // run, each from its own OnConstruction.
    OnConstructionStep();
}

void CDmeSource::OnConstructionStep()
{
    m_ProducerMakefile.Set(nullptr);
}

void CDmeSource::OnDestruction()
{
    OnDestructionStep();
    BaseClass::OnDestruction();
}

// Sources of the model and animation makefiles -------------------------------------------------

void CDmeSourceSkin::OnConstruction()
{
    // The base class must be constructed first. The defaults make a new skin come in at its own
    // size with its triangles as they are.
    BaseClass::OnConstruction();
    m_SkinName.Init(this, "skinName");
    m_bFlipTriangles.Init(this, "flipTriangles", false);
    m_bQuadSubd.Init(this, "quadSubd", false);
    m_flScale.Init(this, "scale", 1.0f);
}

const char* const* CDmeSourceSkin::GetProducerMakefileTypes()
{
    return kModelProducers;
}

const char* const* CDmeSourceCollisionModel::GetProducerMakefileTypes()
{
    return kModelProducers;
}

void CDmeSourceAnimation::OnConstruction()
{
    BaseClass::OnConstruction();
    m_AnimationName.Init(this, "animationName");
    m_SourceAnimationName.Init(this, "sourceAnimationName");
}

// The list is a shared constant; a kind that does not override this answers null, meaning no
// producers are named.
const char* const* CDmeSourceAnimation::GetProducerMakefileTypes()
{
    return kAnimationProducers;
}

// Application files ------------------------------------------------------------------------------

void CDmeSourceDCCFile::OnConstruction()
{
    BaseClass::OnConstruction();
    // This class's own step; the one of CDmeSource has already run inside the base call.
    OnConstructionStep();
}

void CDmeSourceDCCFile::OnConstructionStep()
{
    m_RootDCCObjects.Init(this, "rootDCCObjects");
    m_ExportType.Init(this, "exportType", 0);
    m_FrameStart.Init(this, "frameStart", 0.0f);
    // Start and end are both 0 until set, while the increment starts at 1, so a step through the
    // frames is not zero by default.
    m_FrameEnd.Init(this, "frameEnd", 0.0f);
    m_FrameIncrement.Init(this, "frameIncrement", 1.0f);
}

void CDmeSourceMayaModelFile::OnConstruction()
{
    BaseClass::OnConstruction();
    SetExportType(0);
}

void CDmeSourceMayaAnimationFile::OnConstruction()
{
    BaseClass::OnConstruction();
    // Must follow the base call, which creates the attribute and gives it 0; set earlier, the 1
    // would be overwritten.
    SetExportType(1);
}
