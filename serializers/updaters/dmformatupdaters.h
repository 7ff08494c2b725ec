// The named file formats: description, extension, current version, default encoding, and the
// upgrade steps that bring a tree read from an older version up to the current one.
#pragma once
#include "datamodel/idmserializers.h"

class IDataModel;

// Entry i of a step table upgrades a tree from version i + 1 to i + 2; a null entry ends the table.
typedef bool (*DmFormatUpdateStep_t)(CDmElement** ppRoot, bool bMark);

extern const DmFormatUpdateStep_t g_MovieFormatUpdateSteps[];
extern const DmFormatUpdateStep_t g_PresetFormatUpdateSteps[];
extern const DmFormatUpdateStep_t g_ParticleFormatUpdateSteps[];
extern const DmFormatUpdateStep_t g_EmptyFormatUpdateSteps[];

// The driver every format's Update runs: the steps from index max(0, version - 1) with the mark
// alternating from true; false, and no change, for a null root or a version above the current one.
// A failing step stops the update with a line naming the file, the format and the step's versions.
bool RunFormatUpdateSteps(const char* pFormatName, const DmFormatUpdateStep_t* pSteps, int nCurrentVersion,
                          CDmElement** ppRoot, int nSourceVersion);

// The 22 formats in registration order.
int GetNamedFormatCount();
IDmFormatUpdater* GetNamedFormat(int i);

// Registers the 22 formats with the data model.
void InstallFormatUpdaters(IDataModel* pDataModel);
