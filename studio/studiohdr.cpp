/*
 * Presents a studio model and the models it includes as one numbered set of sequences, animations,
 * pose parameters and attachments. Init binds an object to a header and, when there are included
 * models and a cache, to a merged record whose entries each hold a group and an index inside that
 * group's model. Getters look up the entry, GroupStudioHdr turns the group into a header, and the
 * record is read from that header's table; without a merged record the object's own header is read
 * directly. RunFlexRules runs the header's small stack programs to turn controller values into
 * flex weights. The remaining functions keep mutex-guarded free lists of bone-sized buffers,
 * separate from any model.
 */
#include "studio/studiohdr.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <new>

#include "foundation/connectlists.h"
#include "platform/corert/dbg.h"

namespace
{
// Shared by all CStudioHdr objects, so the limit on bad group warnings holds for the whole process
// and not per model.
std::atomic<int> s_nBadGroupWarnings{0};

// A float from the flex stack as a controller number, truncated toward zero (so -0.5 names
// controller 0); -1 when it names none.
int ControllerNumber(float f)
{
    // The bounds keep the cast within int, since converting a float outside that range is
    // undefined. 2147483520 is the largest float below 2^31. NaN fails both comparisons and so
    // gives -1, while 2.9 gives 2.
    return f > -1.0f && f < 2147483520.0f ? int(f) : -1;
}
}  // namespace

CStudioHdr::CStudioHdr(const PXOImage* pHeader, IPXOCache* pCache)
{
    Init(pHeader, pCache);
}

// Can be called again on a used object: every field is reset before the null test, so a null
// header leaves no merged model, groups or bones from the previous one.
void CStudioHdr::Init(const PXOImage* pHeader, IPXOCache* pCache)
{
    m_pHeader = pHeader;
    m_pMergedModel = nullptr;
    m_pCache = pCache;
    m_GroupHeaders.RemoveAll();
    m_BoneFlags.RemoveAll();
    m_BoneParents.RemoveAll();
    m_Bones = CStudioBones();
    m_bBonesDifferInContents = false;
    // With the counter pointing at the object's own field, the flush test in GroupStudioHdr
    // compares a value with itself and never fires. That is the state kept when there is no cache
    // or the cache offers no counter.
    m_pFlushCounter = &m_nLastFlush;
    if (!pHeader)
        return;

    const CStudioHeader header(pHeader);
    if (pCache)
    {
        int* pCounter = pCache->GetFlushCounter(0);
        if (pCounter)
        {
            m_pFlushCounter = pCounter;
            // One less than the live counter, so the first GroupStudioHdr call sees a difference
            // and starts from an empty header list.
            m_nLastFlush = *pCounter - 1;
        }
    }
    if (header.IncludeModelCount() != 0 && pCache)
        SetMergedModel(pCache->GetMergedModel(header.CacheHandle()));

    m_Bones = CStudioBones(pHeader);
    const int nBones = m_Bones.Count();
    m_BoneFlags.SetCount(nBones);
    m_BoneParents.SetCount(nBones);
    for (int i = 0; i < nBones; ++i)
    {
        const CStudioBone bone = m_Bones.Bone(i);
        m_BoneFlags[i] = bone.Flags();
        // Parents come first; anything else would let a chain walk loop.
        const int parent = bone.Parent();
        // Bone 5 with parent 7, or with itself as parent, is stored as a root (-1). With parent 2
        // it keeps 2.
        m_BoneParents[i] = parent >= 0 && parent < i ? parent : -1;
        if (bone.Contents() != header.Contents())
            m_bBonesDifferInContents = true;
    }
}

// Swaps the merged record and sizes the header list to its groups. A null entry means "not fetched
// yet"; GroupStudioHdr fills it on first use. Passing null makes the getters read the object's own
// header again.
void CStudioHdr::SetMergedModel(const PXOMergedModel* pModel)
{
    m_pMergedModel = pModel;
    m_GroupHeaders.RemoveAll();
    if (pModel)
    {
        const int nGroups = int(pModel->groups.size());
        m_GroupHeaders.SetCount(nGroups);
        for (int i = 0; i < nGroups; ++i)
            m_GroupHeaders[i] = nullptr;
    }
}

int CStudioHdr::GetSequenceCount() const
{
    if (m_pMergedModel)
        return int(m_pMergedModel->sequences.size());
    return CStudioHeader(m_pHeader).Sequences().Count();
}

int CStudioHdr::GetPoseParameterCount() const
{
    if (m_pMergedModel)
        return int(m_pMergedModel->poseParameters.size());
    return CStudioHeader(m_pHeader).PoseParameters().Count();
}

int CStudioHdr::GetAttachmentCount() const
{
    if (m_pMergedModel)
        return int(m_pMergedModel->attachments.size());
    return CStudioHeader(m_pHeader).Attachments().Count();
}

// Works from a bare header, with no CStudioHdr built, and so goes through the global cache instead
// of m_pCache. It falls back to the header's own attachments when there is nothing merged to
// count.
int CStudioHdr::GetAttachmentCountOf(const PXOImage* pHeader)
{
    const CStudioHeader header(pHeader);
    if (header.IncludeModelCount() != 0 && g_pPXOCache)
    {
        const PXOMergedModel* pModel = g_pPXOCache->GetMergedModel(header.CacheHandle());
        if (pModel)
            return int(pModel->attachments.size());
    }
    return header.Attachments().Count();
}

// Turns a group number into that model's header, fetching it on first use and keeping it until the
// flush counter moves or the group count changes. A number outside the groups returns the object's
// own header, which is also what happens for every group when there is no merged model.
const PXOImage* CStudioHdr::GroupStudioHdr(int group)
{
    // The cache may rebuild the merged record in place with another number of groups: the header
    // cache follows its count as well as the flush counter.
    const int nGroups = m_pMergedModel ? int(m_pMergedModel->groups.size()) : 0;
    if (m_nLastFlush != *m_pFlushCounter || m_GroupHeaders.Count() != nGroups)
    {
        CAutoLockT<CThreadFastMutex> lock(m_GroupLock);
        // Tested again under the lock because another thread may have refreshed the list while
        // this one waited; clearing it twice would throw away entries already fetched.
        if (m_nLastFlush != *m_pFlushCounter || m_GroupHeaders.Count() != nGroups)
        {
            m_GroupHeaders.SetCount(nGroups);
            for (int i = 0; i < m_GroupHeaders.Count(); ++i)
                m_GroupHeaders[i] = nullptr;
            m_nLastFlush = *m_pFlushCounter;
        }
    }

    if (group >= 0 && group < m_GroupHeaders.Count())
    {
        const PXOImage*& pEntry = m_GroupHeaders[group];
        // A fetch that gives null leaves the entry null, so the next call tries again. Without a
        // cache only group 0 can be resolved, to the object's own header.
        if (!pEntry)
        {
            if (m_pCache)
                pEntry = m_pCache->GetStudioHdr(m_pMergedModel->groups[size_t(group)].cacheHandle);
            else if (group == 0)
                pEntry = m_pHeader;
        }
        return pEntry;
    }

    // fetch_add returns the value before the increment, so the results 0 to 4 let five warnings
    // through.
    if (s_nBadGroupWarnings.fetch_add(1) < 5)
    {
        char name[65] = "<<null>>";
        if (m_pHeader)
            CStudioHeader(m_pHeader).Name(name);
        Warning("Invalid index passed to CStudioHdr(%s)::GroupStudioHdr(): %d [%d]\n", name, group, nGroups);
    }
    return m_pHeader;
}

// An index out of range selects entry 0 instead of failing: with 5 entries, both 9 and -1 give
// entry 0. Null comes back only for an empty list, so callers need to test for that case alone.
const PXOMergedEntry* CStudioHdr::MergedEntry(std::span<const PXOMergedEntry> entries, int i) const
{
    if (entries.empty())
        return nullptr;
    return &entries[i >= 0 && size_t(i) < entries.size() ? size_t(i) : 0];
}

const PXOMergedGroup* CStudioHdr::Group(int group) const
{
    if (!m_pMergedModel || group < 0 || size_t(group) >= m_pMergedModel->groups.size())
        return nullptr;
    return &m_pMergedModel->groups[size_t(group)];
}

// Uses the same fallback to 0 as MergedEntry, here for an index local to one header.
CStudioSeqDesc CStudioHdr::SequenceInHeader(const PXOImage* pHeader, int i)
{
    const CStudioTable sequences = CStudioHeader(pHeader).Sequences();
    return CStudioSeqDesc(sequences[i >= 0 && i < sequences.Count() ? i : 0]);
}

// Two lookups: the merged number gives a group and a local index, then the local index is read in
// that group's header. For example, an entry with group 2 and index 3 reads sequence 3 of group
// 2's model.
CStudioSeqDesc CStudioHdr::GetSequence(int i)
{
    if (!m_pMergedModel)
        return SequenceInHeader(m_pHeader, i);
    const PXOMergedEntry* pEntry = MergedEntry(m_pMergedModel->sequences, i);
    if (!pEntry)
        return CStudioSeqDesc();
    return SequenceInHeader(GroupStudioHdr(pEntry->group), pEntry->index);
}

// Does the work of GetSequence for a bare header through the global cache, without the per-object
// header list. With no included models, no cache, or a missing or empty merged record, the number
// is taken as local to pHeader.
CStudioSeqDesc CStudioHdr::GetSequenceOf(const PXOImage* pHeader, int i)
{
    const CStudioHeader header(pHeader);
    if (header.IncludeModelCount() == 0 || !g_pPXOCache)
        return SequenceInHeader(pHeader, i);
    const PXOMergedModel* pModel = g_pPXOCache->GetMergedModel(header.CacheHandle());
    if (!pModel || pModel->sequences.empty())
        return SequenceInHeader(pHeader, i);
    const PXOMergedEntry& entry = pModel->sequences[i >= 0 && size_t(i) < pModel->sequences.size() ? size_t(i) : 0];
    const PXOImage* pGroupHeader = pHeader;
    if (entry.group >= 0 && size_t(entry.group) < pModel->groups.size())
    {
        const PXOImage* p = g_pPXOCache->GetStudioHdr(pModel->groups[size_t(entry.group)].cacheHandle);
        if (p)
            pGroupHeader = p;
    }
    return SequenceInHeader(pGroupHeader, entry.index);
}

CStudioAnimDesc CStudioHdr::GetAnimDesc(int i)
{
    const PXOImage* pHeader = m_pHeader;
    if (m_pMergedModel)
    {
        const PXOMergedEntry* pEntry = MergedEntry(m_pMergedModel->anims, i);
        if (!pEntry)
            return CStudioAnimDesc();
        pHeader = GroupStudioHdr(pEntry->group);
        // From here on i is local to the group's model, matching the header just chosen; the two
        // must change together.
        i = pEntry->index;
    }
    const CStudioTable anims = CStudioHeader(pHeader).Anims();
    return CStudioAnimDesc(anims[i >= 0 && i < anims.Count() ? i : 0]);
}

// Null here means either that nothing is merged or that the entry has no valid group.
// GetSequenceGroupHdr, by contrast, answers with the object's own header when nothing is merged.
const PXOMergedGroup* CStudioHdr::SequenceGroup(int sequence) const
{
    if (!m_pMergedModel)
        return nullptr;
    const PXOMergedEntry* pEntry = MergedEntry(m_pMergedModel->sequences, sequence);
    return pEntry ? Group(pEntry->group) : nullptr;
}

const PXOMergedGroup* CStudioHdr::AnimGroup(int anim) const
{
    if (!m_pMergedModel)
        return nullptr;
    const PXOMergedEntry* pEntry = MergedEntry(m_pMergedModel->anims, anim);
    return pEntry ? Group(pEntry->group) : nullptr;
}

const PXOImage* CStudioHdr::GetSequenceGroupHdr(int sequence)
{
    if (!m_pMergedModel)
        return m_pHeader;
    const PXOMergedEntry* pEntry = MergedEntry(m_pMergedModel->sequences, sequence);
    return pEntry ? GroupStudioHdr(pEntry->group) : m_pHeader;
}

const PXOImage* CStudioHdr::GetAnimGroupHdr(int anim)
{
    if (!m_pMergedModel)
        return m_pHeader;
    const PXOMergedEntry* pEntry = MergedEntry(m_pMergedModel->anims, anim);
    return pEntry ? GroupStudioHdr(pEntry->group) : m_pHeader;
}

// The member pointer picks which of the group's tables translates the local number, so one
// function serves animations, sequences, pose parameters and bones. Without a merged model the
// numbers are already the model's own and pass through unchanged; a sequence with no group gives
// -1.
int CStudioHdr::MapInSequenceGroup(int sequence, std::span<const int> PXOMergedGroup::*map, int local) const
{
    if (!m_pMergedModel)
        return local;
    const PXOMergedGroup* pGroup = SequenceGroup(sequence);
    return pGroup ? MapThrough(pGroup->*map, local) : -1;
}

int CStudioHdr::MapSequenceAnim(int sequence, int local) const
{
    return MapInSequenceGroup(sequence, &PXOMergedGroup::masterAnim, local);
}

int CStudioHdr::MapSequenceSequence(int sequence, int local) const
{
    return MapInSequenceGroup(sequence, &PXOMergedGroup::masterSequence, local);
}

int CStudioHdr::MapSequencePoseParameter(int sequence, int local) const
{
    // -1 stands for "no pose parameter" and is returned before any table is consulted.
    return local == -1 ? -1 : MapInSequenceGroup(sequence, &PXOMergedGroup::masterPose, local);
}

int CStudioHdr::MapSequenceBone(int sequence, int local) const
{
    if (!m_pMergedModel)
        return local;
    const int bone = MapInSequenceGroup(sequence, &PXOMergedGroup::boneMap, local);
    // The map may name a bone beyond this object's bone count; such a result becomes -1 so that
    // callers don't index past their bone arrays.
    return bone < GetNumBones() ? bone : -1;
}

// Unlike sequences, a merged number out of range gives an empty record, not entry 0. Group 0 is
// read straight from the object's own header, without going through GroupStudioHdr.
CStudioPoseParam CStudioHdr::GetPoseParameter(int i)
{
    if (!m_pMergedModel)
        return CStudioPoseParam(CStudioHeader(m_pHeader).PoseParameters()[i]);
    if (i < 0 || size_t(i) >= m_pMergedModel->poseParameters.size())
        return CStudioPoseParam();
    const PXOMergedEntry& entry = m_pMergedModel->poseParameters[size_t(i)];
    const PXOImage* pHeader = entry.group == 0 ? m_pHeader : GroupStudioHdr(entry.group);
    return CStudioPoseParam(CStudioHeader(pHeader).PoseParameters()[entry.index]);
}

CStudioAttachment CStudioHdr::GetAttachment(int i)
{
    if (!m_pMergedModel)
        return CStudioAttachment(CStudioHeader(m_pHeader).Attachments()[i]);
    if (i < 0 || size_t(i) >= m_pMergedModel->attachments.size())
        return CStudioAttachment();
    const PXOMergedEntry& entry = m_pMergedModel->attachments[size_t(i)];
    return CStudioAttachment(CStudioHeader(GroupStudioHdr(entry.group)).Attachments()[entry.index]);
}

// The attachment record numbers its bone in the model it came from, so with a merged model the
// number must go through that group's boneMap. Whatever fails to give a valid bone ends as bone 0,
// so the result is never negative.
int CStudioHdr::GetAttachmentBone(int i)
{
    int bone = GetAttachment(i).Bone();
    if (m_pMergedModel)
    {
        const PXOMergedGroup* pGroup = nullptr;
        if (i >= 0 && size_t(i) < m_pMergedModel->attachments.size())
            pGroup = Group(m_pMergedModel->attachments[size_t(i)].group);
        bone = pGroup ? MapThrough(pGroup->boneMap, bone) : -1;
    }
    return bone >= 0 && bone < GetNumBones() ? bone : 0;
}

// Clears all weights, then runs the rules in table order, each on a fresh stack. pFlexWeights must
// have room for FlexDescCount() floats, and pControllerValues is indexed by global controller
// number, below MAXSTUDIOFLEXCTRL.
void CStudioHdr::RunFlexRules(const float* pControllerValues, float* pFlexWeights)
{
    const CStudioHeader header(m_pHeader);
    const int nDesc = header.FlexDescCount();
    for (int i = 0; i < nDesc; ++i)
        pFlexWeights[i] = 0.0f;

    const CStudioTable controllers = header.FlexControllers();
    // A controller the model lacks, or whose global index lies outside the values, reads 0.
    auto value = [&](int c) {
        const int g = CStudioFlexController(controllers[c]).GlobalIndex();
        return controllers[c] && g >= 0 && g < MAXSTUDIOFLEXCTRL ? pControllerValues[g] : 0.0f;
    };
    auto remap = [&](int c) {
        const CStudioFlexController controller(controllers[c]);
        if (!controller)
            return 0.0f;
        const float v = value(c), lo = controller.Min(), hi = controller.Max();
        // Equal limits would divide by zero, so the result becomes a step: 1 from the limit
        // upward, 0 below it. Otherwise limits of -1 and 1 map a value of 0 to 0.5.
        if (lo == hi)
            return v >= hi ? 1.0f : 0.0f;
        return StudioClamp01((v - lo) / (hi - lo));
    };

    const CStudioTable rules = header.FlexRules();
    for (int r = 0; r < rules.Count(); ++r)
    {
        const CStudioFlexRule rule(rules[r]);
        const CStudioTable ops = rule.Ops();
        float stack[32];
        int depth = 0;
        // A rule that would overflow or underflow the stack, or names a bad count, writes nothing.
        bool ok = true;
        // Once ok is false it stays false, which ends the op loop and keeps the rule's result from
        // being written.
        auto need = [&](int n) { return ok = ok && depth >= n; };
        auto push = [&](float f) {
            if (depth >= 32)
                ok = false;
            else
                stack[depth++] = f;
        };
        for (int o = 0; o < ops.Count() && ok; ++o)
        {
            const CStudioRecord op = ops[o];
            // Op 1 reads the same position as a float constant; other ops take it as a controller,
            // a weight index or an operand count.
            const int index = op.Int(4);
            switch (op.Int(0))
            {
            case 1: push(op.Float(4)); break;
            case 2: push(value(index)); break;
            // Reads weights written so far: a rule earlier in the table is visible here, while a
            // descriptor whose rule comes later still reads 0.
            case 3: push(index >= 0 && index < nDesc ? pFlexWeights[index] : 0.0f); break;
            case 4:
                if (need(2))
                    stack[depth - 2] += stack[depth - 1], --depth;
                break;
            case 5:
                if (need(2))
                    stack[depth - 2] -= stack[depth - 1], --depth;
                break;
            case 6:
                if (need(2))
                    stack[depth - 2] *= stack[depth - 1], --depth;
                break;
            case 7:
                if (need(2))
                {
                    const float top = stack[depth - 1];
                    // A divisor of 0.0001 or less, negative ones included, gives 0 instead of a
                    // huge or infinite weight.
                    stack[depth - 2] = top > 0.0001f ? stack[depth - 2] / top : 0.0f;
                    --depth;
                }
                break;
            case 8:
                if (need(1))
                    stack[depth - 1] = -stack[depth - 1];
                break;
            case 13:
                if (need(2))
                    stack[depth - 2] = std::fmax(stack[depth - 2], stack[depth - 1]), --depth;
                break;
            case 14:
                if (need(2))
                    stack[depth - 2] = std::fmin(stack[depth - 2], stack[depth - 1]), --depth;
                break;
            // Picks out the negative side of a controller: -0.25 gives 1 - 0.75 = 0.25, -1 or
            // lower gives 1, and 0 or higher gives 0.
            case 15: push(1.0f - StudioClamp01(value(index) + 1.0f)); break;
            case 16: push(StudioClamp01(value(index))); break;
            case 17:
                // Scales a controller by a trapezoid over a second one, whose number is on top of
                // the stack. The weight rises from a to b, stays 1 up to c and falls to 0 at d.
                // With 0, 0.2, 0.6 and 1, a t of 0.1 gives 0.5 and a t of 0.8 gives 0.5.
                if (need(5))
                {
                    const float t = value(ControllerNumber(stack[depth - 1]));
                    const float a = stack[depth - 5], b = stack[depth - 4], c = stack[depth - 3], d = stack[depth - 2];
                    float w;
                    if (t <= a || t >= d)
                        w = 0.0f;
                    else if (t < b)
                        w = a == b ? 0.0f : StudioClamp01((t - a) / (b - a));
                    else if (t <= c)
                        w = 1.0f;
                    else
                        w = c == d ? 1.0f : 1.0f - StudioClamp01((t - c) / (d - c));
                    // The operands come off before the push, so the result has room even on a full
                    // stack.
                    depth -= 5;
                    push(value(index) * w);
                }
                break;
            case 18:
                // The product of no values is 1.
                if (index < 0)
                    ok = false;
                else if (need(index))
                {
                    float product = 1.0f;
                    for (int k = 0; k < index; ++k)
                        product *= stack[--depth];
                    push(product);
                }
                break;
            case 19:
                // The limit also keeps index + 1 from overflowing; an index of 32 would need 33
                // values, more than the stack holds.
                if (index < 0 || index >= 32)
                    ok = false;
                else if (need(index + 1))
                {
                    float product = 1.0f;
                    for (int k = 0; k < index; ++k)
                        product *= stack[--depth];
                    // The value under the operands is damped by their product: 0.8 below 0.5 and
                    // 0.5 with index 2 gives 0.8 * (1 - 0.25) = 0.6.
                    stack[depth - 1] *= 1.0f - product;
                }
                break;
            case 20:
            case 21:
                if (need(3))
                {
                    const float h = remap(index);
                    const float u = remap(ControllerNumber(stack[depth - 1]));
                    const int e = ControllerNumber(stack[depth - 3]);
                    const CStudioFlexController eye(controllers[e]);
                    // D is the eye controller rescaled to -1..1, so a remapped 0.75 gives 0.5. It
                    // stays 0 when the controller is missing, or when its limits are equal and its
                    // value lies below them.
                    float D = 0.0f;
                    if (eye)
                    {
                        if (eye.Min() != eye.Max())
                            D = 2.0f * remap(e) - 1.0f;
                        else if (value(e) >= eye.Max())
                            D = 1.0f;
                    }
                    float result;
                    // Op 20 fades out as D rises above 0, op 21 as D drops below 0. With h = 0.25
                    // and u = 0.8, op 20 at D = 0.5 gives 0.5 * 0.75 * 0.8 = 0.3, and op 21 at D =
                    // -0.5 gives 0.5 * 0.25 * 0.8 = 0.1.
                    if (op.Int(0) == 20)
                        result = D > 0.0f ? (1.0f - D) * (1.0f - h) * u : (1.0f - h) * u;
                    else
                        result = D < 0.0f ? (D + 1.0f) * h * u : u * h;
                    depth -= 3;
                    push(result);
                }
                break;
            default:
                break;
            }
        }
        const int flexDesc = rule.FlexDesc();
        // The bottom of the stack is the result, even if the rule leaves more values above it. A
        // later rule for the same descriptor replaces this weight.
        if (ok && depth > 0 && flexDesc >= 0 && flexDesc < nDesc)
            pFlexWeights[flexDesc] = stack[0];
    }
}

namespace
{
// An intrusive free list: the first bytes of each idle buffer hold the pointer to the next, so the
// list needs no memory of its own. The head, the links and the count change only under the lock.
struct StudioPool
{
    std::mutex lock;
    void* pHead = nullptr;
    int nCount = 0;
};

StudioPool s_Pools[STUDIO_POOL_COUNT];

// Indexed by StudioPool_t, so the order of the sizes must follow the enum. All buffers in a pool
// have one size, which lets any of them serve any request to that pool.
constexpr size_t kPoolBufferBytes[STUDIO_POOL_COUNT] = {
    MAXSTUDIOBONES * sizeof(Vector),
    MAXSTUDIOBONES * sizeof(Quaternion),
    MAXSTUDIOBONES * sizeof(Matrix3x4),
};

constexpr std::align_val_t kPoolAlignment{16};

// The buffers go back to the heap at exit, so leak checkers see none left behind.
struct PoolsAtExit
{
    // s_PoolsAtExit is defined after s_Pools and so is destroyed first, while the lists and locks
    // still exist.
    ~PoolsAtExit()
    {
        for (int pool = 0; pool < STUDIO_POOL_COUNT; ++pool)
        {
            void* p = PoolDetachAll(StudioPool_t(pool));
            while (p)
            {
                // The link lives inside the buffer and must be read before the buffer is freed.
                // The delete must name the same alignment that PoolAllocate used.
                void* pNext = *static_cast<void**>(p);
                ::operator delete(p, kPoolAlignment);
                p = pNext;
            }
        }
    }
} s_PoolsAtExit;
}  // namespace

// Hands the buffer over to the pool and overwrites its first bytes with the link. It must come
// from PoolAllocate for the same pool and must not already be in the list: pushing the head a
// second time would link it to itself.
void PoolPush(StudioPool_t pool, void* pBuffer)
{
    if (!pBuffer)
        return;
    StudioPool& p = s_Pools[pool];
    std::lock_guard<std::mutex> lock(p.lock);
    *static_cast<void**>(pBuffer) = p.pHead;
    p.pHead = pBuffer;
    ++p.nCount;
}

// Takes the most recently pushed buffer, or null when the pool is empty; it does not allocate. The
// contents are leftovers, with the old link still in the first bytes.
void* PoolPop(StudioPool_t pool)
{
    StudioPool& p = s_Pools[pool];
    std::lock_guard<std::mutex> lock(p.lock);
    void* pBuffer = p.pHead;
    if (pBuffer)
    {
        p.pHead = *static_cast<void**>(pBuffer);
        --p.nCount;
    }
    return pBuffer;
}

// Empties the pool in one step and passes the whole chain to the caller, who must walk the links
// and free or push back each buffer.
void* PoolDetachAll(StudioPool_t pool)
{
    StudioPool& p = s_Pools[pool];
    std::lock_guard<std::mutex> lock(p.lock);
    void* pList = p.pHead;
    p.pHead = nullptr;
    p.nCount = 0;
    return pList;
}

// Takes a new buffer from the heap without touching the free list or its lock. The memory is
// uninitialized, and failure throws std::bad_alloc instead of returning null.
void* PoolAllocate(StudioPool_t pool)
{
    return ::operator new(kPoolBufferBytes[pool], kPoolAlignment);
}
