/*
 * Turns the hand-written ASCII fixtures into the files the FBX tests read, either as they stand or
 * converted to binary. A conversion runs in one pass: the text is parsed into a record tree,
 * CConverter walks the tree depth first, and each record goes straight to a CFbxBinaryWriter.
 * ASCII text does not say which binary type a number had, so the converter picks one from the
 * record's name, the property's position and the spelling of the value. Results land in one folder
 * per process, which goes away when the process exits normally.
 */
#include "fbxtestfiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/fbxgen.h"
#include "importers/fbx/layer/fbxrecordscan.h"

std::string FbxFixturePath(const char* pName)
{
    return std::string(SP_FIXTURES_DIR) + "/fbx/" + pName;
}

std::vector<uint8_t> FbxReadBytes(const std::string& path)
{
    std::vector<uint8_t> out;
    // A file that cannot be opened gives the same empty vector as an empty file.
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

namespace
{
// One folder of this process in the temporary directory, removed with everything in it at exit.
class CProcessTempDir
{
public:
    CProcessTempDir()
    {
        const char* pDir = std::getenv("TMPDIR");
        // The process id keeps test processes running side by side out of each other's folders. An
        // unset or empty TMPDIR falls back to /tmp.
        m_Path = std::string(pDir && *pDir ? pDir : "/tmp") + "/fbxlayer_" + std::to_string(long(getpid()));
        mkdir(m_Path.c_str(), 0755);
    }
    ~CProcessTempDir()
    {
        // The error code overload reports failure without throwing; an exception leaving this
        // destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

std::string TempPath(const char* pName)
{
    // Made on the first call, so a process that writes no temporary file makes no folder.
    static const CProcessTempDir s_Dir;
    return s_Dir.Path() + "/" + pName;
}
} // namespace

std::string FbxWriteTemp(const char* pName, const std::vector<uint8_t>& bytes)
{
    const std::string path = TempPath(pName);
    FbxWriteFile(path.c_str(), bytes);
    return path;
}

void PrintTo(const FbxFileForm& form, std::ostream* pOut)
{
    *pOut << form.m_pName;
}

std::string FbxFixtureInForm(const char* pName, const FbxFileForm& form)
{
    const std::string ascii = FbxFixturePath(pName);
    if (!form.m_nVersion)
        return ascii;
    // One folder per form lets a fixture keep its own name in each, as in bin7400/a.fbx and
    // bin7500z/a.fbx. On later calls the folder exists and mkdir fails without effect.
    const std::string dir = TempPath(form.m_pName);
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + pName;
    FbxWriteFile(path.c_str(), FbxAsciiToBinary(FbxReadBytes(ascii), form.m_nVersion, form.m_nCompressFrom));
    return path;
}

namespace
{
// Binary property types for ASCII values, as the writers of binary files choose them.
char ArrayType(std::string_view record)
{
    for (const char* p : {"PolygonVertexIndex", "UVIndex", "NormalsIndex", "Materials", "Indexes", "KeyAttrFlags", "KeyAttrRefCount", "Edges"})
        if (record == p)
            return 'i';
    if (record == "KeyTime")
        return 'l';
    if (record == "KeyValueFloat" || record == "KeyAttrDataFloat")
        return 'f';
    return 'd';
}

bool IsInteger(std::string_view t)
{
    // Judged by spelling, not value: "1" is an integer, "1.0" and "1e3" are not.
    return t.find_first_of(".eE") == std::string_view::npos;
}

class CConverter
{
public:
    CConverter(const CFbxRecordTree& tree, CFbxBinaryWriter& w) : m_Tree(tree), m_W(w) {}

    void Records(int parent, std::string_view parentName)
    {
        for (int rec = m_Tree.FirstChild(parent); rec >= 0; rec = m_Tree.NextSibling(rec))
        {
            const std::string_view name = m_Tree.Name(rec);
            m_W.Begin(name);
            FbxScanValue v;
            const bool bArray = m_Tree.GetProp(rec, 0, v) && v.m_Type == '*';
            // An array record is finished here; its children are not walked as records of their
            // own.
            if (bArray)
            {
                Array(rec, name);
                m_W.End();
                continue;
            }
            std::string_view pType;
            for (int i = 0; m_Tree.GetProp(rec, i, v); ++i)
            {
                if (v.m_Type == 'S' || v.m_Type == 'W')
                {
                    // In a P record the second string names the type of the values, which start at
                    // index 4.
                    if (i == 1)
                        pType = v.m_Text;
                    String(v.m_Text);
                    continue;
                }
                // Ids go out as L even when they are small. Other integers are chosen by range: 5
                // becomes I, 3000000000 becomes L.
                const bool bId = (i == 0 && parentName == "Objects") || (name == "C" && i > 0);
                if (name == "P" && i >= 4)
                    PValue(pType, v);
                else if (bId)
                    m_W.L(v.AsInt());
                else if (!IsInteger(v.m_Text))
                    m_W.D(v.AsDouble());
                else if (name == "Default" || name == "DeformPercent" || name == "Link_DeformAcuracy")
                    m_W.D(v.AsDouble());
                else if (v.AsInt() != int32_t(v.AsInt()))
                    m_W.L(v.AsInt());
                else
                    m_W.I(int32_t(v.AsInt()));
            }
            // Asked apart from the children, so that a scope with nothing in it is marked too.
            if (m_Tree.HasScope(rec))
                m_W.Scope();
            Records(rec, name);
            m_W.End();
        }
    }

private:
    void String(std::string_view s)
    {
        // Split at the first "::" and handed over in reverse order: "Model::Cube" becomes name
        // "Cube", class "Model".
        const size_t colons = s.find("::");
        if (colons != std::string_view::npos)
            m_W.Name(s.substr(colons + 2), s.substr(0, colons));
        else
            m_W.S(s);
    }
    void PValue(std::string_view type, const FbxScanValue& v)
    {
        if (type == "KTime" || type == "ULongLong")
            m_W.L(v.AsInt());
        else if (type == "int" || type == "Integer" || type == "enum" || type == "bool" || type == "Bool")
            m_W.I(int32_t(v.AsInt()));
        else
            m_W.D(v.AsDouble());
    }
    void Array(int rec, std::string_view name)
    {
        switch (ArrayType(name))
        {
        case 'i':
        {
            CUtlVector<int> a;
            m_Tree.ReadArray(rec, a);
            m_W.ArrayI(a.Base(), size_t(a.Count()));
            break;
        }
        case 'l':
        {
            CUtlVector<int64_t> a;
            m_Tree.ReadArray(rec, a);
            m_W.ArrayL(a.Base(), size_t(a.Count()));
            break;
        }
        case 'f':
        {
            CUtlVector<double> a;
            m_Tree.ReadArray(rec, a);
            std::vector<float> f(a.begin(), a.end());
            // Text files from 7.2 on hold the bit patterns of the attribute floats.
            if (name == "KeyAttrDataFloat" && m_Tree.GetVersion() >= 7200)
                for (size_t i = 0; i < f.size(); ++i)
                {
                    // Taken from the double, which holds every 32-bit integer exactly, while the
                    // float in f has already been rounded. 1065353216 is 0x3F800000 and becomes
                    // 1.0f. Going through int64_t keeps negative numbers defined, as they wrap to
                    // their 32-bit pattern.
                    const uint32_t bits = uint32_t(int64_t(a[int(i)]));
                    std::memcpy(&f[i], &bits, sizeof(bits));
                }
            m_W.ArrayF(f.data(), f.size());
            break;
        }
        default:
        {
            CUtlVector<double> a;
            m_Tree.ReadArray(rec, a);
            m_W.ArrayD(a.Base(), size_t(a.Count()));
            break;
        }
        }
    }

    const CFbxRecordTree& m_Tree;
    CFbxBinaryWriter& m_W;
};
} // namespace

std::vector<uint8_t> FbxAsciiToBinary(const std::vector<uint8_t>& ascii, int version, size_t compressFrom)
{
    CFbxRecordTree tree;
    if (!tree.Parse(ascii.data(), ascii.size()))
        return {};
    CFbxBinaryWriter w(version, compressFrom);
    // Parent -1 starts at the top-level records, and the empty parent name keeps their first
    // values from being taken for object ids.
    CConverter(tree, w).Records(-1, "");
    return w.Finish();
}
