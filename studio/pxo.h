// The model holder: one compiled model by its cache handle, with the values needed to pose and
// draw it. Without a model cache, studio renderer or material system every operation does nothing.
#pragma once
#include "foundation/color.h"
#include "foundation/utlvector.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "platform/public/ipxocache.h"
#include "studio/studiodata.h"

class CStudioHdr;

struct SequenceOverlay
{
    int sequence;
    float weight;
};

struct PXOAttachmentTransform
{
    Matrix3x4 matrix;
    bool valid;
};

class CPXO
{
public:
    CPXO();
    ~CPXO();
    CPXO(const CPXO&) = delete;
    CPXO& operator=(const CPXO&) = delete;

    // Takes a reference on the new model before it lets the old one go, and forgets the
    // attachments placed for the old one.
    void SetModelHandle(MDLHandle_t handle);
    MDLHandle_t GetModelHandle() const { return m_hModel; }
    // The cache's image for the held handle (MDLHANDLE_INVALID included); null without a cache.
    const PXOImage* GetStudioHdr() const;

    // Poses the model at its sequence and time plus the overlays, and writes min(bones, maxBones)
    // bone-to-world matrices. poseParameters (MAXSTUDIOPOSEPARAM values) and overlays may be null.
    void SetUpBones(const Matrix3x4& shapeToWorld, int maxBones, Matrix3x4* pBoneToWorld, const float* poseParameters,
                    const SequenceOverlay* pOverlays, int overlayCount);
    void Draw(const Matrix3x4& rootToWorld, const Matrix3x4* pBoneToWorld, int flags);

    // index counts from 1; false for an attachment SetUpBones has not placed from the image the
    // cache now serves for the model.
    virtual bool GetAttachmentTransform(int index, Matrix3x4& out);

    Color m_Color;
    int m_nSkin = 0;
    int m_nBody = 0;
    int m_nSequence = 0;
    int m_nLOD = 0;
    float m_flPlaybackRate = 30.0f;  // frames per second of cycle advance
    float m_flTime = 0.0f;           // seconds
    float m_FlexControllerValues[MAXSTUDIOFLEXCTRL] = {};  // by a controller's global index
    Vector m_EyeTarget;
    bool m_bEyeTargetInWorld = false;
    void* m_pClientData = nullptr;  // handed to the studio renderer unchanged

private:
    // One record per attachment of pHeader (none without it), none placed yet.
    void ResetAttachments(const PXOImage* pHeader);

    CUtlVector<PXOAttachmentTransform> m_AttachmentTransforms;
    const uint8_t* m_pAttachmentImage = nullptr;  // the image the records were sized and placed for
    MDLHandle_t m_hModel = MDLHANDLE_INVALID;
};

// The model's box for a sequence: its view box, else its hull box, widened by the sequence's box.
// The zero box without a model or a model cache.
void GetPXOBoundingBox(Vector& mins, Vector& maxs, MDLHandle_t handle, int sequence);
// 0.5 for each of the first min(count, MAXSTUDIOPOSEPARAM) values; the place of 0 in a
// parameter's range when the range spans it.
void SetDefaultPoseParameters(CStudioHdr* pStudioHdr, float* values, int count);
