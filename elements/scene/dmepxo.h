// The model-drawing shape: one compiled studio model from the model cache, posed at a sequence and
// time and drawn through the studio renderer.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmelement.h"
#include "elements/geometry/dmemesh.h"
#include "foundation/color.h"
#include "mathlib/matrix.h"
#include "studio/pxo.h"

class CDmePXO : public CDmeShape
{
    DEFINE_ELEMENT(CDmePXO, CDmeShape);

public:
    void OnConstruction() override;
    // Releases the model.
    void OnDestruction() override;

    MDLHandle_t GetModelHandle() const { return m_PXO.GetModelHandle(); }
    // Holds the model (MDLHANDLE_INVALID for none) and aims "viewTarget" at (100, 0, top of its box).
    void SetModel(MDLHandle_t handle);
    // Copies the attributes into the model holder.
    void UpdateHolder();
    // Writes min(bones, maxBones) bone-to-world matrices of the posed model.
    void SetUpBones(const Matrix3x4& shapeToWorld, int maxBones, Matrix3x4* pBoneToWorld);

    void Draw(const Matrix3x4& shapeToWorld, const CDmeDrawSettings* pDrawSettings = nullptr) override;
    // The model's box for the current "sequence", in the scene's axes.
    void GetBoundingBox(Vector& mins, Vector& maxs) override;

private:
    // The model's axes turned into the scene's.
    void GetUpAxisConversion(Matrix3x4& out) const;

    CDmaVar<Color> m_Color;
    CDmaVar<int> m_Skin;
    CDmaVar<int> m_Body;
    CDmaVar<int> m_Sequence;
    CDmaVar<int> m_Lod;
    CDmaVar<float> m_PlaybackRate;
    CDmaVar<float> m_Time;
    CDmaVar<Vector> m_ViewTarget;
    CDmaVar<bool> m_bWorldSpaceViewTarget;
    CPXO m_PXO;
    // Nothing sets these: the model is drawn in the scene's axes, its own axes Y up.
    bool m_bEngineSpace = false;
    bool m_bZUp = false;
};
