// The element classes of the library in registration order: ELEMENT_CLASS(type name) per line.
// Installation visits them in reverse order, as every registration is pushed at the front of the
// data model's list. Each entry needs IMPLEMENT_LISTED_ELEMENT (or IMPLEMENT_LISTED_FACTORY) for its
// type name in the class's source file.
// No include guard: the includer defines ELEMENT_CLASS.
