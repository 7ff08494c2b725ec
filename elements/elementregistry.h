// The one list through which every element class of the library announces its factory.
#pragma once

// Creates the registration records of every listed element class, in list order. Call it before
// the data model is connected (the serializer system installs the records then); later calls do
// nothing.
void RegisterElementClasses();
