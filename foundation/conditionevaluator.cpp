/*
 * Evaluates a short condition text to true or false by recursive descent. Evaluate strips the
 * brackets, then ParseExpression, ParseUnary and ParsePrimary build a node tree, looking at one
 * character at a time through m_cCur, and Reduce folds the tree to one value. Names are answered
 * by the symbol procedure while parsing, so the tree holds only truth values and operators. Each
 * parse method writes its output only on success and frees its own partial tree on failure. The
 * parse state lives in the object, so one evaluator handles one text at a time.
 */
#include "foundation/conditionevaluator.h"

#include "foundation/fmtstr.h"
#include "foundation/strtools.h"
#include "platform/corert/dbg.h"
#include "platform/public/ikeyvaluessystem.h"

namespace
{
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigitChar(char c)
{
    return c >= '0' && c <= '9';
}
}  // namespace

// Skips one leading $, ignores case, and asks the key-value system only for names in neither fixed
// group. pName must not be null.
bool DefaultConditionSymbol(const char* pName)
{
    if (*pName == '$')
        ++pName;
    if (K_CompareStringsNoCase(pName, "WIN32") == 0)
        return true;
    static const char* const s_FalseNames[] = {"OSX", "POSIX", "LINUX", "X360", "DEMO"};
    for (const char* pFalse : s_FalseNames)
        if (K_CompareStringsNoCase(pName, pFalse) == 0)
            return false;
    return KeyValuesSystem()->GetKeyValuesExpressionSymbol(pName);
}

void DefaultConditionError(const char* pMessage)
{
    Warning("Conditional Error: %s\n", pMessage);
}

CConditionEvaluator::~CConditionEvaluator()
{
    FreeTree(m_pRoot);
}

bool CConditionEvaluator::Evaluate(bool* pResult, const char* pText, ConditionSymbolProc_t pfnSymbol,
                                   ConditionErrorProc_t pfnError)
{
    // Null text fails without a call to the error procedure.
    if (!pText)
        return false;

    char bracketless[512];
    // [$WIN32] becomes $WIN32 in the local copy. Text with no opening bracket is parsed in place,
    // and a closing one after a complete expression is ignored as trailing text.
    if (pText[0] == '[')
    {
        K_CopyString(bracketless, pText + 1, sizeof(bracketless));
        int len = K_StringLength(bracketless);
        if (len > 0 && bracketless[len - 1] == ']')
            bracketless[len - 1] = '\0';
        pText = bracketless;
    }

    m_pfnSymbol = pfnSymbol ? pfnSymbol : DefaultConditionSymbol;
    m_pfnError = pfnError ? pfnError : DefaultConditionError;
    m_pText = pText;
    m_nPos = 0;
    m_cCur = m_pText[0];
    m_Token[0] = '\0';

    FreeTree(m_pRoot);
    m_pRoot = nullptr;
    bool bOk = ParseExpression(&m_pRoot);
    if (bOk)
        *pResult = Reduce(m_pRoot);
    // Runs on both paths; after a failed parse m_pRoot is still null. m_pText is cleared too,
    // since it may point into the local buffer.
    FreeTree(m_pRoot);
    m_pRoot = nullptr;
    m_pText = nullptr;
    return bOk;
}

void CConditionEvaluator::NextChar()
{
    // Does not step past the terminator, so the parser can keep asking at the end of the text.
    if (m_cCur != '\0')
        m_cCur = m_pText[++m_nPos];
}

void CConditionEvaluator::SkipSpaces()
{
    while (m_cCur == ' ')
        NextChar();
}

CConditionEvaluator::Node_t* CConditionEvaluator::MakeNode(NodeKind_t kind, Node_t* pLeft, Node_t* pRight,
                                                           char value)
{
    return new Node_t{pLeft, pRight, kind, value};
}

// Every operator has the same precedence and groups from the left: a || b && c is (a || b) && c.
bool CConditionEvaluator::ParseExpression(Node_t** ppOut)
{
    // With $A true, $A || $B && 0 groups as ($A || $B) && 0 and gives false, where C would give
    // true.
    Node_t* pTree = nullptr;
    if (!ParseUnary(&pTree))
        return false;
    for (;;)
    {
        SkipSpaces();
        if (m_cCur != '&' && m_cCur != '|')
            break;  // whatever follows a complete expression is ignored
        char op = m_cCur;
        NextChar();
        // An operator must be doubled: a single & or | is an error, as is a mix such as &|.
        if (m_cCur != op)
        {
            CFmtStrN<256> message("Bad expression operator: '%c%c', expected C style operator", op, m_cCur);
            m_pfnError(message.Get());
            FreeTree(pTree);
            return false;
        }
        NextChar();
        Node_t* pRight = nullptr;
        if (!ParseUnary(&pRight))
        {
            FreeTree(pTree);
            return false;
        }
        pTree = MakeNode(NODE_BINARY, pTree, pRight, op);
    }
    *ppOut = pTree;
    return true;
}

bool CConditionEvaluator::ParseUnary(Node_t** ppOut)
{
    SkipSpaces();
    if (m_cCur != '!')
        return ParsePrimary(ppOut);
    // The ! takes just the next unary, so !$A && $B means (!$A) && $B, and !!$A nests two nodes.
    NextChar();
    Node_t* pOperand = nullptr;
    if (!ParseUnary(&pOperand))
        return false;
    *ppOut = MakeNode(NODE_NOT, nullptr, pOperand, 0);
    return true;
}

bool CConditionEvaluator::ParsePrimary(Node_t** ppOut)
{
    SkipSpaces();
    if (m_cCur == '(')
    {
        NextChar();
        Node_t* pInner = nullptr;
        if (!ParseExpression(&pInner))
            return false;
        SkipSpaces();
        if (m_cCur != ')')
        {
            FreeTree(pInner);
            BadToken(m_cCur);
            return false;
        }
        NextChar();
        *ppOut = pInner;
        return true;
    }

    if (m_cCur == '$')
    {
        // The $ marks a name; a bare word such as WIN32 falls through to the bad token below.
        if (!ReadToken(IsNameChar))
            return false;
        *ppOut = MakeNode(NODE_VALUE, nullptr, nullptr, m_pfnSymbol(m_Token) ? 1 : 0);
        return true;
    }

    if (IsDigitChar(m_cCur))
    {
        if (!ReadToken(IsDigitChar))
            return false;
        // Any digit but 0 makes the number non-zero, however long it is.
        bool bNonZero = false;
        for (const char* p = m_Token; *p; ++p)
            bNonZero |= (*p != '0');
        *ppOut = MakeNode(NODE_VALUE, nullptr, nullptr, bNonZero ? 1 : 0);
        return true;
    }

    BadToken(m_cCur);
    return false;
}

// Reads the current character and the run of accepted characters after it into the token buffer.
bool CConditionEvaluator::ReadToken(bool (*pfnAccept)(char))
{
    // A full run plus a leading $ and the terminator takes 127 of the 128 bytes; the 126th run
    // character is an error. A number has no separate first character, so all its digits count
    // towards the run.
    constexpr int kMaxRun = kTokenSize - 3;  // 125 characters after the first
    char first = m_cCur;
    int len = 0;
    if (first == '$')
    {
        m_Token[len++] = first;
        NextChar();
    }
    int run = 0;
    while (pfnAccept(m_cCur))
    {
        if (run == kMaxRun)
        {
            BadToken(first);
            return false;
        }
        m_Token[len++] = m_cCur;
        ++run;
        NextChar();
    }
    m_Token[len] = '\0';
    return true;
}

void CConditionEvaluator::BadToken(char c)
{
    CFmtStrN<256> message("Bad expression token: %c", c);
    m_pfnError(message.Get());
}

bool CConditionEvaluator::Reduce(Node_t* pNode)
{
    if (!pNode)
        return false;
    switch (pNode->m_Kind)
    {
    case NODE_VALUE:
        return pNode->m_Value != 0;
    case NODE_NOT:
        return !Reduce(pNode->m_pRight);
    case NODE_BINARY:
    {
        // Both sides are always reduced.
        bool bLeft = Reduce(pNode->m_pLeft);
        bool bRight = Reduce(pNode->m_pRight);
        return pNode->m_Value == '&' ? (bLeft && bRight) : (bLeft || bRight);
    }
    }
    return false;
}

void CConditionEvaluator::FreeTree(Node_t* pNode)
{
    // Accepts null, so leaf nodes and unset trees need no check by the caller.
    if (!pNode)
        return;
    FreeTree(pNode->m_pLeft);
    FreeTree(pNode->m_pRight);
    delete pNode;
}
