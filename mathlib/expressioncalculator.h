// One-line arithmetic over named float variables, as the expression operator element uses it.
// A backtracking recursive-descent parser that computes while it parses, on a float value stack.
#pragma once
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"

class CExprEvaluator
{
public:
    // Overwrites the value of a variable of exactly that name (case-sensitive), else appends it.
    void SetVariable(const char* pName, float value);
    // True with the value when the whole text is one complete expression (trailing blanks allowed);
    // otherwise false with result 0.
    bool Evaluate(float& result);

    // The owner assigns the text directly.
    CUtlString m_Expression;

private:
    bool ParseConditional(const char*& p);
    bool ParseBinary(int level, const char*& p);
    bool ParseUnary(const char*& p);
    bool ParsePrimary(const char*& p);
    bool ParseNumber(const char*& p);
    bool ParseVariable(const char*& p);
    bool ParseCall(const char*& p, const char* pName, int nArgs);
    bool ParseFunction(const char*& p);

    float Pop();
    void Push(float value) { m_Stack.AddToTail(value); }
    void RestoreStack(int height) { m_Stack.SetCount(height); }

    CUtlVector<CUtlString> m_VariableNames;
    CUtlVector<float> m_VariableValues;
    CUtlVector<float> m_Stack;
    int m_nDepth = 0;
};
