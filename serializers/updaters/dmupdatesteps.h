// The upgrade steps of the named formats: element functions the walker applies to every element.
#pragma once

class CDmElement;

// Movie version 1: time-valued attributes become "time" attributes.
bool UpdateTimeAttributes(CDmElement* pElement);
// Movie version 2: transform controls split into position and orientation controls.
bool SplitTransformControls(CDmElement* pElement);
// Movie version 3: value and balance become left and right values.
bool ConvertBalanceToStereo(CDmElement* pElement);
// Movie version 4: each animation set of a film clip gets a group of its own.
bool AddAnimationSetGroups(CDmElement* pElement);
// Movie version 5: light placement moves into a transform.
bool MoveLightPlacementToTransform(CDmElement* pElement);
// Movie version 6: transform controls get their own type.
bool RetypeTransformControls(CDmElement* pElement);
// Movie version 7: a model's joint transforms become a joint list.
bool ConvertJointTransformsToJointList(CDmElement* pElement);
// Movie version 8: selection groups become control groups.
bool ConvertSelectionGroupsToControlGroups(CDmElement* pElement);
// Movie version 9: multilevel controls get a companion control.
bool SplitMultilevelControls(CDmElement* pElement);
// Movie version 10: the "combo" flag goes with the attributes of the unused mode.
bool RemoveComboFlags(CDmElement* pElement);
// Movie version 11: a display set shared by several animation sets is copied.
bool SplitSharedDisplaySets(CDmElement* pElement);
// Movie version 12: bookmarks move into bookmark sets.
bool AddBookmarkSets(CDmElement* pElement);
// Movie version 13: animation-set groups are flattened away.
bool FlattenAnimationSetGroups(CDmElement* pElement);
// Movie version 14: constraints embedded in DAG nodes and rig operators go.
bool RemoveEmbeddedConstraints(CDmElement* pElement);
// Particle version 1: operator functions take their new names.
bool RenameParticleOperatorFunctions(CDmElement* pElement);

// (left, right) of a value split by a balance towards the default d.
void SplitBalanceToLeftRight(float flValue, float flBalance, float flDefault, float& flLeft, float& flRight);
