// Evaluates arbitrary text with a few variables set. Any result is fine; the evaluator must not
// crash, overflow the stack on deep nesting, or report success with anything but one value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mathlib/expressioncalculator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));

    CExprEvaluator eval;
    eval.SetVariable("x", 2.0f);
    eval.SetVariable("xy", -0.5f);
    eval.SetVariable("time", 1.25f);
    eval.SetVariable("", 9.0f);
    eval.m_Expression = text.c_str();

    float result = 7.0f;
    const bool ok = eval.Evaluate(result);
    if (!ok && result != 0.0f)
        abort();

    // A second evaluation of the same text gives the same answer.
    float again = 7.0f;
    if (eval.Evaluate(again) != ok)
        abort();
    if (ok && !(again == result || (std::isnan(again) && std::isnan(result))))
        abort();
    return 0;
}
