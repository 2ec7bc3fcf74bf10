/*
 * Checks when the recovery policy answers with a replacement or with the fallback, and the exact
 * messages of MetalError.
 */
#include <Tervex/Qt/Drawing/FrameRenderer.h>

#include <gtest/gtest.h>

using namespace tervex;

TEST(FrameRenderer, RecoveryPolicyReplacesOnceEveryThirtySeconds)
{
    MetalAutomaticRecoveryPolicy policy;
    using Action = MetalAutomaticRecoveryPolicy::Action;
    EXPECT_EQ(policy.action(100), Action::replaceMetal);
    // 29.9 seconds after the replacement is too soon. The refusal leaves lastReplacementAt at 100,
    // so 130 is a full 30 seconds later and allowed.
    EXPECT_EQ(policy.action(129.9), Action::fallBackToCoreGraphics);
    EXPECT_EQ(policy.lastReplacementAt, 100);
    EXPECT_EQ(policy.action(130), Action::replaceMetal);
    policy.reset();
    // Only one second after the last replacement, yet allowed because of the reset.
    EXPECT_EQ(policy.action(131), Action::replaceMetal);
}

TEST(FrameRenderer, ErrorTexts)
{
    EXPECT_STREQ(MetalError(MetalError::Kind::deviceUnavailable).what(), "No OpenGL 3.3 device is available.");
    EXPECT_STREQ(MetalError(MetalError::Kind::deviceUnavailable, "llvmpipe").what(),
        "No OpenGL 3.3 GPU is available: llvmpipe");
    EXPECT_STREQ(MetalError(MetalError::Kind::pipelineCreationFailed, "injected replacement failure").what(),
        "Failed to create OpenGL program: injected replacement failure");
}
