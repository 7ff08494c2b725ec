// What the test modules offer through their factories.
#pragma once

#define TEST_SERVICE_VERSION "SPTestService001"

class ITestService
{
public:
    virtual int Answer() = 0;

protected:
    ~ITestService() = default;
};
