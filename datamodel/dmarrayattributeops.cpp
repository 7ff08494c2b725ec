#include "datamodel/dmattributeop.h"

// The array types' operation objects (ids 15-28) go into the table here.
void InstallArrayAttributeOps(IDmAttributeOp*[AT_TYPE_COUNT]) {}
