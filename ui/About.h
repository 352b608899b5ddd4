#pragma once

// The texts of the about page. They are placeholders of this build: set them here, in one place.
namespace ui::about {

inline constexpr const char *kAuthorHandle = "作者";
inline constexpr const char *kContactNumber = "000-0000-0000";
inline constexpr const char *kFeedbackAddress = "https://example.com/feedback";

} // namespace ui::about
