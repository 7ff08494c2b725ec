// The element classes of the library in registration order: ELEMENT_CLASS(type name) per line.
// Installation visits them in reverse order, as every registration is pushed at the front of the
// data model's list. Each entry needs IMPLEMENT_LISTED_ELEMENT (or IMPLEMENT_LISTED_FACTORY) for its
// type name in the class's source file.
// No include guard: the includer defines ELEMENT_CLASS.
ELEMENT_CLASS(DmeTransform)
ELEMENT_CLASS(DmeTransformList)
ELEMENT_CLASS(DmeVertexDataBase)
ELEMENT_CLASS(DmeVertexData)
ELEMENT_CLASS(DmeVertexDeltaData)
ELEMENT_CLASS(DmeMesh)
ELEMENT_CLASS(DmeDag)
ELEMENT_CLASS(DmeFaceSet)
ELEMENT_CLASS(DmeModel)
ELEMENT_CLASS(DmeJoint)
ELEMENT_CLASS(DmeAttachment)
ELEMENT_CLASS(DmeCombinationInputControl)
ELEMENT_CLASS(DmeCombinationDominationRule)
ELEMENT_CLASS(DmeCombinationOperator)
ELEMENT_CLASS(DmeMayaCombinationOperator)
ELEMENT_CLASS(DmeComponent)
ELEMENT_CLASS(DmeSingleIndexedComponent)
ELEMENT_CLASS(DmeDrawSettings)
ELEMENT_CLASS(DmeCamera)
ELEMENT_CLASS(DmeMaterial)
ELEMENT_CLASS(DmeShape)
ELEMENT_CLASS(DmeOperator)
