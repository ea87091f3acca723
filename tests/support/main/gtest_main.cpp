// main() of the test programs without one of their own.

#include "TestMain.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return orvex::test::RunAllTests();
}
