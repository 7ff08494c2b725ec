// The makefile of a compiled studio model: skins, animations and a collision model in, the compiled
// model's files below the game directory out, shown by a model-drawing shape kept as its preview.
#pragma once
#include "elements/make/dmemakefile.h"

class CDmePXO;

class CDmePXOMakefile : public CDmeMakefile
{
    DEFINE_ELEMENT(CDmePXOMakefile, CDmeMakefile);

public:
    void OnConstruction() override;
    // Destroys the preview.
    void OnDestruction() override;

    const MakefileKind* GetMakefileKind() override;
    const MakefileKind* GetSourceKinds() override;
    // The six files of the compiled model in the default directory; none without a file name or a
    // default directory.
    void GetOutputs(CUtlVector<CUtlString>& outputs) override;
    // The preview, showing the compiled model the model cache finds for the makefile (after
    // DestroyOutputElement with the cache's copy of it dropped first).
    CDmElement* CreateOutputElement() override;
    void DestroyOutputElement(CDmElement*) override { m_bFlushPending = true; }
    const char* GetDefaultDirectory() override { return "makefilegamedir:.."; }

private:
    // The directory of the outputs without its trailing separator; empty when it cannot be resolved.
    std::string OutputDirectory();

    CDmWeakElementHandle<CDmePXO> m_hPreview;
    bool m_bFlushPending = false;
};
