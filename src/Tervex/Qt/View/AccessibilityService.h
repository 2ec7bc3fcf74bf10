#pragma once

namespace tervex {

// The view's hook for assistive technologies; the view tells it when its contents change shape.
class AccessibilityService {
public:
    AccessibilityService() = default;
    virtual ~AccessibilityService() = default;

    virtual void invalidate() { }
};

} // namespace tervex
