// Reading QSK text in memory into the test's file id, and the parts of the tree the tests look at.
#pragma once
#include <string>

#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "importers/qsk/dmqskserializer.h"
#include "tests/elements/elementtest.h"

struct QskReadSettings
{
    int m_nUpAxis = 2;
    bool m_bAnimation = false;
    float m_flFrameRate = 30.0f;
};

class QskTest : public ElementTest
{
protected:
    // As the converter sets the reader up; the file is named "<dir>/test.qsk".
    CDmElement* Read(const std::string& text, const QskReadSettings& settings = QskReadSettings());
    static CDmeModel* Model(const CDmElement* pRoot);
    // The mesh under the model's node "test"; null when none was made.
    static CDmeMesh* Mesh(const CDmElement* pRoot);
    static CDmeVertexData* Bind(const CDmElement* pRoot);

    int m_nReaderUpAxis = -1;
};

// Reads the text as Read does with the process's messages sent to stderr, for death tests; elements
// of pUncreatableType, when given, cannot be created.
void ReadForDeathTest(const std::string& text, const char* pUncreatableType = nullptr);
// The text as a regular expression that matches it literally.
std::string Literal(const std::string& text);

// "version 1" and a nodes section of a root (id 0) and its children 2, 5, 7 and 9, which become
// joints 0 to 4 in that order.
extern const char* const kQskNodes;
