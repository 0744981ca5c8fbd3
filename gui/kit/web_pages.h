// The maker's web pages that the interface opens in the default browser.
#pragma once

// Opens `url` in the default browser; when no browser can be started, the
// user is told so and given the address. False then.
bool openWebPage(const char *url);

inline constexpr const char *kHomePageUrl = "https://www.vesk.example/";
inline constexpr const char *kHelpPageUrl = "https://www.vesk.example/help/";
inline constexpr const char *kFeedbackPageUrl = "https://www.vesk.example/feedback/";
inline constexpr const char *kSupportChatUrl = "https://www.vesk.example/support/chat/";
