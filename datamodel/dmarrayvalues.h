// Binary and text forms of whole array values: a count and the values back to back in binary, the
// values separated by line breaks (or spaces) in text. Each element goes through its scalar form.
#pragma once
#include "datamodel/dmattributetypes.h"
#include "foundation/utlvector.h"
#include "mathlib/valueforms.h"

#define DECLARE_ARRAY_VALUE_FORMS(T)                                                        \
    template <> bool WriteValue<CUtlVector<T>>(CUtlByteBuffer & buf, const CUtlVector<T>& value); \
    template <> bool ReadValue<CUtlVector<T>>(CUtlByteBuffer & buf, CUtlVector<T> & value);

// Element handles have no value form: an element array writes its count (binary) or one empty line
// per element (text), and reads back only as an empty array.
DECLARE_ARRAY_VALUE_FORMS(DmElementHandle_t)
DECLARE_ARRAY_VALUE_FORMS(int)
DECLARE_ARRAY_VALUE_FORMS(float)
DECLARE_ARRAY_VALUE_FORMS(bool)
DECLARE_ARRAY_VALUE_FORMS(CUtlString)
DECLARE_ARRAY_VALUE_FORMS(CUtlBinaryBlock)
DECLARE_ARRAY_VALUE_FORMS(DmeTime_t)
DECLARE_ARRAY_VALUE_FORMS(Color)
DECLARE_ARRAY_VALUE_FORMS(Vector2D)
DECLARE_ARRAY_VALUE_FORMS(Vector)
DECLARE_ARRAY_VALUE_FORMS(Vector4D)
DECLARE_ARRAY_VALUE_FORMS(QAngle)
DECLARE_ARRAY_VALUE_FORMS(Quaternion)
DECLARE_ARRAY_VALUE_FORMS(KMatrix)

#undef DECLARE_ARRAY_VALUE_FORMS
