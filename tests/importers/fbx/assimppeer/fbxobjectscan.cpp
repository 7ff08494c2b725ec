/*
 * Turns the record tree of an FBX file into flat vectors of objects that refer to one another by
 * index. Scan parses the bytes and then walks the top-level records in a fixed order: templates,
 * objects, connections, and last the depth-first model order. Reading the objects fills m_Ids,
 * which maps a file id to a kind and an index, and Connect resolves both ends of a link through
 * it. Layer elements and geometries keep their record numbers, so LoadGeometry and ReadLayerArrays
 * can go back to the tree for the arrays later.
 */
#include "tests/importers/fbx/assimppeer/fbxobjectscan.h"

// Resets the whole object first, so a second call keeps nothing of the first. When the parse fails
// the vectors stay empty and GetError reads the reason from the tree.
bool CFbxRecordScan::Scan(const uint8_t* pData, size_t size)
{
    *this = CFbxRecordScan();
    if (!m_Tree.Parse(pData, size))
        return false;
    m_nVersion = m_Tree.GetVersion();
    // Property templates first: an object property left out takes its template's value.
    for (int rec = m_Tree.FirstChild(-1); rec >= 0; rec = m_Tree.NextSibling(rec))
        if (m_Tree.Name(rec) == "Definitions")
            ReadDefinitions(rec);
    for (int rec = m_Tree.FirstChild(-1); rec >= 0; rec = m_Tree.NextSibling(rec))
    {
        if (m_Tree.Name(rec) == "Objects")
            ReadObjects(rec);
        else if (m_Tree.Name(rec) == "GlobalSettings")
            FbxScanGlobalSettings(m_Tree, rec, m_nTimeMode, m_CustomFrameRate);
    }
    // Connections after every object is known, whatever the record order.
    for (int rec = m_Tree.FirstChild(-1); rec >= 0; rec = m_Tree.NextSibling(rec))
        if (m_Tree.Name(rec) == "Connections")
            ReadConnections(rec);
    // Needs the root list and the child lists, which only Connect fills.
    OrderModels();
    return true;
}

// Overwrites only the ends that the properties name, so whatever the caller put in the stack
// before, such as the template's values, stays for the others.
void CFbxRecordScan::ReadStackSpan(int props, FbxScanStack& stack) const
{
    // The test of props matters because FirstChild(-1) gives the top-level records, as Scan uses
    // it; without it a missing property block would walk the whole file's top level.
    for (int p = m_Tree.FirstChild(props); props >= 0 && p >= 0; p = m_Tree.NextSibling(p))
    {
        FbxScanValue key, value;
        // A property entry holds its name at 0 and its value at 4, behind type, label and flags.
        if (m_Tree.Name(p) != "P" || !m_Tree.GetProp(p, 0, key) || !m_Tree.GetProp(p, 4, value))
            continue;
        if (key.m_Text == "LocalStart")
        {
            // The flag tells a start given as 0 from one that is absent, since m_Start is 0 in
            // both cases.
            stack.m_bHasStart = true;
            stack.m_Start = value.AsInt();
        }
        else if (key.m_Text == "LocalStop")
        {
            stack.m_bHasStop = true;
            stack.m_Stop = value.AsInt();
        }
    }
}

void CFbxRecordScan::ReadDefinitions(int rec)
{
    for (int type = m_Tree.FirstChild(rec); type >= 0; type = m_Tree.NextSibling(type))
    {
        FbxScanValue name;
        if (m_Tree.Name(type) != "ObjectType" || !m_Tree.GetProp(type, 0, name) || name.m_Text != "AnimationStack")
            continue;
        const int tmpl = m_Tree.FindChild(type, "PropertyTemplate");
        if (tmpl >= 0)
            ReadStackSpan(m_Tree.FindChild(tmpl, "Properties70"), m_StackTemplate);
    }
}

// Appends each object of a handled kind to the vector of that kind and registers its id. An object
// with a repeated id is still appended, but no connection reaches it.
void CFbxRecordScan::ReadObjects(int objectsRec)
{
    for (int rec = m_Tree.FirstChild(objectsRec); rec >= 0; rec = m_Tree.NextSibling(rec))
    {
        FbxScanValue id, name, cls;
        // Connections name objects by id, so a record without one could never be linked.
        if (!m_Tree.GetProp(rec, 0, id))
            continue;
        m_Tree.GetProp(rec, 1, name);
        m_Tree.GetProp(rec, 2, cls);
        const std::string_view kind = m_Tree.Name(rec);
        const int64_t objectId = id.AsInt();
        const CUtlString objectName = FbxScanString(FbxScanObjectName(name.m_Text));
        const CUtlString objectClass = FbxScanString(cls.m_Text);
        Ref ref;
        if (kind == "Model")
        {
            FbxScanModel m;
            m.m_Id = objectId;
            m.m_Name = objectName;
            m.m_Class = objectClass;
            ref = Ref{Kind::Model, m_Models.AddToTail(m)};
        }
        else if (kind == "NodeAttribute")
        {
            // Types and names are parallel vectors: both grow by one here, so the single index in
            // the Ref serves both.
            m_AttributeTypes.AddToTail(objectClass);
            ref = Ref{Kind::Attribute, m_AttributeNames.AddToTail(objectName)};
        }
        else if (kind == "Geometry")
        {
            const int g = m_Geometries.AddToTail();
            FbxScanGeometry& geo = m_Geometries[g];
            geo.m_Id = objectId;
            geo.m_Name = objectName;
            geo.m_Class = objectClass;
            geo.m_nRecord = rec;
            for (int c = m_Tree.FirstChild(rec); c >= 0; c = m_Tree.NextSibling(c))
            {
                const std::string_view child = m_Tree.Name(c);
                FbxScanLayerElement* pElement = child == "LayerElementNormal" ? &geo.m_Normal
                                                : child == "LayerElementUV"   ? &geo.m_UV
                                                : child == "LayerElementMaterial" ? &geo.m_Material
                                                                                  : nullptr;
                if (!pElement)
                    continue;
                // Element 0 is the first of its kind in the file.
                if (pElement->m_nCount++)
                    continue;
                // Only the first element of a kind gets here, as the post-increment gave 0. Later
                // ones just raise the count: three UV elements leave m_nCount at 3 with the
                // record, modes and name of the first.
                pElement->m_bPresent = true;
                pElement->m_nRecord = c;
                FbxScanValue v;
                if (m_Tree.GetProp(m_Tree.FindChild(c, "MappingInformationType"), 0, v))
                    pElement->m_nMapping = FbxScanMappingMode(v.m_Text);
                if (m_Tree.GetProp(m_Tree.FindChild(c, "ReferenceInformationType"), 0, v))
                    pElement->m_nReference = FbxScanReferenceMode(v.m_Text);
                if (m_Tree.GetProp(m_Tree.FindChild(c, "Name"), 0, v))
                    pElement->m_Name = FbxScanString(v.m_Text);
            }
            ref = Ref{Kind::Geometry, g};
        }
        else if (kind == "Deformer")
        {
            FbxScanDeformer d;
            d.m_Id = objectId;
            d.m_Name = objectName;
            d.m_Class = objectClass;
            FbxScanValue mode;
            if (m_Tree.GetProp(m_Tree.FindChild(rec, "Mode"), 0, mode))
                d.m_nLinkMode = FbxScanLinkMode(mode);
            ref = Ref{Kind::Deformer, m_Deformers.AddToTail(d)};
        }
        else if (kind == "Material")
        {
            FbxScanMaterial m;
            m.m_Id = objectId;
            m.m_Name = objectName;
            ref = Ref{Kind::Material, m_Materials.AddToTail(m)};
        }
        else if (kind == "Texture" || kind == "LayeredTexture")
        {
            FbxScanTexture t;
            t.m_Id = objectId;
            t.m_Name = objectName;
            t.m_bLayered = kind == "LayeredTexture";
            FbxScanValue file;
            // An absent or empty FileName falls back to RelativeFilename.
            if (m_Tree.GetProp(m_Tree.FindChild(rec, "FileName"), 0, file) && !file.m_Text.empty())
                t.m_FileName = FbxScanString(file.m_Text);
            else if (m_Tree.GetProp(m_Tree.FindChild(rec, "RelativeFilename"), 0, file))
                t.m_FileName = FbxScanString(file.m_Text);
            ref = Ref{Kind::Texture, m_Textures.AddToTail(t)};
        }
        else if (kind == "AnimationStack")
        {
            // Starts from the template and lets the object's own properties override it. With a
            // template of start 0 and stop 100, a stack that gives only LocalStop 50 ends up with
            // 0 to 50.
            FbxScanStack s = m_StackTemplate;
            s.m_Id = objectId;
            s.m_Name = objectName;
            ReadStackSpan(m_Tree.FindChild(rec, "Properties70"), s);
            ref = Ref{Kind::Stack, m_Stacks.AddToTail(s)};
        }
        else if (kind == "AnimationLayer")
        {
            // Layers are only counted per stack, so there is no vector behind this index. The id
            // must still be registered for Connect to recognise the layer.
            ref = Ref{Kind::Layer, 0};
        }
        else
        {
            // Other kinds never enter m_Ids, so Connect drops their links.
            continue;
        }
        // A repeated id keeps its first object.
        m_Ids.emplace(objectId, ref);
    }
}

void CFbxRecordScan::ReadConnections(int rec)
{
    for (int c = m_Tree.FirstChild(rec); c >= 0; c = m_Tree.NextSibling(c))
    {
        FbxScanValue type, child, parent, prop;
        if (m_Tree.Name(c) != "C" || !m_Tree.GetProp(c, 0, type) || !m_Tree.GetProp(c, 1, child) || !m_Tree.GetProp(c, 2, parent))
            continue;
        if (type.m_Text != "OO" && type.m_Text != "OP")
            continue;
        // Object-to-property links only matter for textures on material properties.
        if (type.m_Text == "OP" && !m_Tree.GetProp(c, 3, prop))
            continue;
        Connect(child.AsInt(), parent.AsInt(), type.m_Text == "OP", prop.m_Text);
    }
}

// Files one link under its parent, by the kinds of both ends; unknown ids and pairs that are not
// handled are ignored. Where a slot holds a single value, such as a model's parent or geometry,
// the first link wins.
void CFbxRecordScan::Connect(int64_t childId, int64_t parentId, bool bToProperty, std::string_view property)
{
    const auto c = m_Ids.find(childId);
    if (c == m_Ids.end())
        return;
    const Ref child = c->second;
    if (bToProperty)
    {
        const auto p = m_Ids.find(parentId);
        if (p != m_Ids.end() && p->second.m_Kind == Kind::Material && child.m_Kind == Kind::Texture)
            m_Materials[p->second.m_nIndex].m_Textures.AddToTail(FbxScanMaterialLink{FbxScanString(property), child.m_nIndex});
        return;
    }
    // Parent id 0 is the scene root, which has no entry of its own to look up, so it is handled
    // before the search.
    if (parentId == 0)
    {
        // m_nParent is -1 while unlinked, -2 under the root and otherwise a model index. A model
        // linked to the root and then to another model stays a root model.
        if (child.m_Kind == Kind::Model && m_Models[child.m_nIndex].m_nParent == -1)
        {
            m_Models[child.m_nIndex].m_nParent = -2; // under the scene root
            m_RootModels.AddToTail(child.m_nIndex);
        }
        return;
    }
    const auto p = m_Ids.find(parentId);
    if (p == m_Ids.end())
        return;
    const Ref parent = p->second;
    switch (parent.m_Kind)
    {
    case Kind::Model:
    {
        FbxScanModel& model = m_Models[parent.m_nIndex];
        // Taking only unlinked children keeps each model in at most one child list; the index
        // comparison stops a model from becoming its own parent.
        if (child.m_Kind == Kind::Model && m_Models[child.m_nIndex].m_nParent == -1 && child.m_nIndex != parent.m_nIndex)
        {
            m_Models[child.m_nIndex].m_nParent = parent.m_nIndex;
            model.m_Children.AddToTail(child.m_nIndex);
        }
        else if (child.m_Kind == Kind::Attribute && model.m_AttributeType.IsEmpty())
        {
            model.m_AttributeType = m_AttributeTypes[child.m_nIndex];
            model.m_AttributeName = m_AttributeNames[child.m_nIndex];
        }
        else if (child.m_Kind == Kind::Geometry && model.m_nGeometry < 0)
        {
            // The check for an unset geometry makes this a count of models, not of links: a
            // repeated link from the same model adds nothing.
            ++m_Geometries[child.m_nIndex].m_nModels;
            model.m_nGeometry = child.m_nIndex;
            // The geometry's class and name replace those of an attribute linked earlier, and a
            // class that is not empty also keeps later attributes out.
            model.m_AttributeType = m_Geometries[child.m_nIndex].m_Class;
            model.m_AttributeName = m_Geometries[child.m_nIndex].m_Name;
        }
        else if (child.m_Kind == Kind::Material)
        {
            // Order and repeats are kept, since material indices count positions in this list.
            model.m_Materials.AddToTail(child.m_nIndex);
        }
        break;
    }
    case Kind::Geometry:
        if (child.m_Kind == Kind::Deformer)
            m_Geometries[parent.m_nIndex].m_Deformers.AddToTail(child.m_nIndex);
        break;
    case Kind::Deformer:
    {
        // The child's kind decides its role: a deformer is a cluster or channel, a geometry is a
        // shape, and the first model is the one the cluster follows.
        FbxScanDeformer& d = m_Deformers[parent.m_nIndex];
        if (child.m_Kind == Kind::Deformer)
            d.m_Children.AddToTail(child.m_nIndex);
        else if (child.m_Kind == Kind::Geometry)
            d.m_Shapes.AddToTail(child.m_nIndex);
        else if (child.m_Kind == Kind::Model && d.m_nLinkModel < 0)
            d.m_nLinkModel = child.m_nIndex;
        break;
    }
    case Kind::Texture:
        if (child.m_Kind == Kind::Texture && child.m_nIndex != parent.m_nIndex)
            m_Textures[parent.m_nIndex].m_Children.AddToTail(child.m_nIndex);
        break;
    case Kind::Stack:
        if (child.m_Kind == Kind::Layer)
            ++m_Stacks[parent.m_nIndex].m_nLayers;
        break;
    default: break;
    }
}

// Walks the tree with an explicit stack, so deep hierarchies cost no recursion. Models not
// reachable from the root are left out, so m_ModelOrder can be shorter than m_Models.
void CFbxRecordScan::OrderModels()
{
    // A model reaches the order once: parents are set once, so the tree has no cycles except
    // through models never linked to the root, which are never visited.
    CUtlVector<int> stack;
    // Pushed backwards so that they pop in connection order. With roots A and B, and C and D under
    // A, the stack goes B A, then B D C, and the order is A, C, D, B.
    for (int i = m_RootModels.Count() - 1; i >= 0; --i)
        stack.AddToTail(m_RootModels[i]);
    CUtlVector<bool> seen;
    seen.SetCount(m_Models.Count());
    for (bool& b : seen)
        b = false;
    while (!stack.IsEmpty())
    {
        const int m = stack.Tail();
        stack.Remove(stack.Count() - 1);
        if (seen[m])
            continue;
        seen[m] = true;
        m_ModelOrder.AddToTail(m);
        const CUtlVector<int>& children = m_Models[m].m_Children;
        for (int i = children.Count() - 1; i >= 0; --i)
            stack.AddToTail(children[i]);
    }
}

bool CFbxRecordScan::LoadGeometry(int geometry)
{
    if (!m_Geometries.IsValidIndex(geometry))
        return false;
    FbxScanGeometry& g = m_Geometries[geometry];
    if (g.m_bLoaded)
        return true;
    g.m_bLoaded = true;
    // Each array present is tried even after another has failed, because &= still makes the call.
    // An absent array is no failure and leaves its vector empty.
    bool bOk = true;
    const int vertices = m_Tree.FindChild(g.m_nRecord, "Vertices");
    if (vertices >= 0)
        bOk &= m_Tree.ReadArray(vertices, g.m_Vertices);
    const int corners = m_Tree.FindChild(g.m_nRecord, "PolygonVertexIndex");
    if (corners >= 0)
        bOk &= m_Tree.ReadArray(corners, g.m_PolygonVertexIndex);
    const int indexes = m_Tree.FindChild(g.m_nRecord, "Indexes");
    if (indexes >= 0)
        bOk &= m_Tree.ReadArray(indexes, g.m_Indexes);
    if (g.m_Material.m_bPresent)
    {
        const int materials = m_Tree.FindChild(g.m_Material.m_nRecord, "Materials");
        if (materials >= 0)
            bOk &= m_Tree.ReadArray(materials, g.m_MaterialIndices);
    }
    return bOk;
}

// Fails for an element that is not there, whose record is -1, or when a present array cannot be
// read. An absent array counts as success and leaves its output untouched, so a caller reusing
// vectors must clear them first.
bool CFbxRecordScan::ReadLayerArrays(int elementRecord, const char* pDirect, const char* pIndex, CUtlVector<double>& direct,
                                     CUtlVector<int>& index) const
{
    if (elementRecord < 0)
        return false;
    const int d = m_Tree.FindChild(elementRecord, pDirect);
    const int i = m_Tree.FindChild(elementRecord, pIndex);
    // The index array is not read once the direct array has failed.
    return (d < 0 || m_Tree.ReadArray(d, direct)) && (i < 0 || m_Tree.ReadArray(i, index));
}
