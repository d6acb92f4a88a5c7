#pragma once
// A window that records what the appearance code asks of it, and can be told to
// fail any step.

#include <optional>
#include <string>
#include <vector>

#include "app/appearance.hpp"

namespace vorn::test {

class FakeWindow : public appearance::Window {
 public:
  // The system's theme, as the window reports it when it follows the system.
  std::optional<appearance::WindowTheme> system_theme = appearance::WindowTheme::light;
  std::optional<appearance::Monitor> current = appearance::Monitor{1920, 1080, 1};
  std::optional<appearance::Monitor> primary = appearance::Monitor{1920, 1080, 1};
  bool fail_theme = false, fail_background = false, fail_webview = false, fail_zoom = false, fail_size = false;

  // What the window holds now.
  std::optional<appearance::WindowTheme> fixed_theme;  // none: follows the system
  std::optional<appearance::Rgba> background, webview_background;
  std::optional<double> zoom;
  std::optional<appearance::Size> size;
  std::vector<std::string> calls;

  bool set_theme(std::optional<appearance::WindowTheme> theme) override {
    calls.push_back("theme");
    if (fail_theme) return false;
    fixed_theme = theme;
    return true;
  }
  std::optional<appearance::WindowTheme> theme() override { return fixed_theme ? fixed_theme : system_theme; }
  std::optional<appearance::Monitor> current_monitor() override { return current; }
  std::optional<appearance::Monitor> primary_monitor() override { return primary; }
  bool set_background_color(appearance::Rgba color) override {
    calls.push_back("background");
    if (fail_background) return false;
    background = color;
    return true;
  }
  bool set_webview_background_color(appearance::Rgba color) override {
    calls.push_back("webview");
    if (fail_webview) return false;
    webview_background = color;
    return true;
  }
  bool set_zoom(double factor) override {
    calls.push_back("zoom");
    if (fail_zoom) return false;
    zoom = factor;
    return true;
  }
  bool set_inner_size(appearance::Size s) override {
    calls.push_back("size");
    if (fail_size) return false;
    size = s;
    return true;
  }
};

}  // namespace vorn::test
