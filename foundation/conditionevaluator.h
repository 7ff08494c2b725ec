// Bracketed conditions of KeyValues text: "!", "&&", "||" and parentheses over $NAMEs and numbers.
#pragma once

// Answers a condition name, passed whole with its "$".
using ConditionSymbolProc_t = bool (*)(const char* pName);
// Receives the text of a parse error.
using ConditionErrorProc_t = void (*)(const char* pMessage);

// Knows the platform names; every other name goes to the key-value system.
bool DefaultConditionSymbol(const char* pName);
// Warning "Conditional Error: %s\n".
void DefaultConditionError(const char* pMessage);

class CConditionEvaluator
{
public:
    CConditionEvaluator() = default;
    ~CConditionEvaluator();
    CConditionEvaluator(const CConditionEvaluator&) = delete;
    CConditionEvaluator& operator=(const CConditionEvaluator&) = delete;

    // Parses and evaluates pText (with or without its square brackets). On success stores the value in
    // *pResult and returns true; a parse error goes to the error procedure, returns false and leaves
    // *pResult alone. Null procedures mean the defaults.
    bool Evaluate(bool* pResult, const char* pText, ConditionSymbolProc_t pfnSymbol = nullptr,
                  ConditionErrorProc_t pfnError = nullptr);

private:
    enum NodeKind_t : unsigned char
    {
        NODE_BINARY = 0,
        NODE_NOT = 1,
        NODE_VALUE = 2,
    };

    struct Node_t
    {
        Node_t* m_pLeft;
        Node_t* m_pRight;
        NodeKind_t m_Kind;
        char m_Value;  // operator character for NODE_BINARY, truth value for NODE_VALUE
    };

    static constexpr int kTokenSize = 128;

    void NextChar();
    void SkipSpaces();
    Node_t* MakeNode(NodeKind_t kind, Node_t* pLeft, Node_t* pRight, char value);
    bool ParseExpression(Node_t** ppOut);
    bool ParseUnary(Node_t** ppOut);
    bool ParsePrimary(Node_t** ppOut);
    bool ReadToken(bool (*pfnAccept)(char));
    void BadToken(char c);
    static bool Reduce(Node_t* pNode);
    static void FreeTree(Node_t* pNode);

    const char* m_pText = nullptr;
    int m_nPos = 0;
    char m_cCur = 0;
    char m_Token[kTokenSize] = {};
    ConditionSymbolProc_t m_pfnSymbol = nullptr;
    ConditionErrorProc_t m_pfnError = nullptr;
    Node_t* m_pRoot = nullptr;
};
