// The fields of a window definition, in their declared order: type, name (the definition's key)
// and the platform's value for a key that a definition leaves out. WindowDefinition
// (platform/core/config.h) is declared from this list, and the configuration generator
// (tools/gen-config) reads its keys and types from it, so the two cannot differ.
//
// QUARLO_WINDOW_FIELDS(FIELD) expands FIELD(type, name, initial value) once per field. A type
// holds no comma (config.h names such types first).
#pragma once

// clang-format off
#define QUARLO_WINDOW_FIELDS(FIELD) \
  FIELD(std::string, label, "main")                                    \
  FIELD(bool, create, true)                                            \
  FIELD(WindowUrl, url, WindowUrl::app_path("index.html"))             \
  FIELD(std::optional<std::string>, userAgent, {})                     \
  FIELD(bool, dragDropEnabled, true)                                   \
  FIELD(bool, center, false)                                           \
  FIELD(std::optional<double>, x, {})                                  \
  FIELD(std::optional<double>, y, {})                                  \
  FIELD(double, width, 800)                                            \
  FIELD(double, height, 600)                                           \
  FIELD(std::optional<double>, minWidth, {})                           \
  FIELD(std::optional<double>, minHeight, {})                          \
  FIELD(std::optional<double>, maxWidth, {})                           \
  FIELD(std::optional<double>, maxHeight, {})                          \
  FIELD(std::optional<PreventOverflow>, preventOverflow, {})           \
  FIELD(bool, resizable, true)                                         \
  FIELD(bool, maximizable, true)                                       \
  FIELD(bool, minimizable, true)                                       \
  FIELD(bool, closable, true)                                          \
  FIELD(std::string, title, kDefaultTitle)                             \
  FIELD(bool, fullscreen, false)                                       \
  FIELD(bool, focus, true)                                             \
  FIELD(bool, focusable, true)                                         \
  FIELD(bool, transparent, false)                                      \
  FIELD(bool, maximized, false)                                        \
  FIELD(bool, visible, true)                                           \
  FIELD(bool, decorations, true)                                       \
  FIELD(bool, alwaysOnBottom, false)                                   \
  FIELD(bool, alwaysOnTop, false)                                      \
  FIELD(bool, visibleOnAllWorkspaces, false)                           \
  FIELD(bool, contentProtected, false)                                 \
  FIELD(bool, skipTaskbar, false)                                      \
  FIELD(std::optional<std::string>, windowClassname, {})               \
  FIELD(std::optional<Theme>, theme, {})                               \
  FIELD(TitleBarStyle, titleBarStyle, TitleBarStyle::Visible)          \
  FIELD(std::optional<LogicalPosition>, trafficLightPosition, {})      \
  FIELD(bool, hiddenTitle, false)                                      \
  FIELD(bool, acceptFirstMouse, false)                                 \
  FIELD(std::optional<std::string>, tabbingIdentifier, {})             \
  FIELD(std::optional<std::string>, additionalBrowserArgs, {})         \
  FIELD(bool, shadow, true)                                            \
  FIELD(std::optional<WindowEffects>, windowEffects, {})               \
  FIELD(bool, incognito, false)                                        \
  FIELD(std::optional<std::string>, parent, {})                        \
  FIELD(std::optional<web::Url>, proxyUrl, {})                         \
  FIELD(bool, zoomHotkeysEnabled, false)                               \
  FIELD(bool, browserExtensionsEnabled, false)                         \
  FIELD(bool, useHttpsScheme, false)                                   \
  FIELD(std::optional<bool>, devtools, {})                             \
  FIELD(std::optional<Color>, backgroundColor, {})                     \
  FIELD(std::optional<BackgroundThrottling>, backgroundThrottling, {}) \
  FIELD(bool, javascriptDisabled, false)                               \
  FIELD(bool, allowLinkPreview, true)                                  \
  FIELD(bool, disableInputAccessoryView, false)                        \
  FIELD(std::optional<std::string>, dataDirectory, {})                 \
  FIELD(std::optional<DataStoreIdentifier>, dataStoreIdentifier, {})   \
  FIELD(ScrollBarStyle, scrollBarStyle, ScrollBarStyle::Default)       \
  FIELD(std::optional<std::string>, activityName, {})                  \
  FIELD(std::optional<std::string>, createdByActivityName, {})         \
  FIELD(std::optional<std::string>, requestedBySceneIdentifier, {})    \
  FIELD(bool, generalAutofillEnabled, true)
// clang-format on
