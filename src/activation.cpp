#include "src/activation.h"

void handle_second_instance(platform::AppRef, std::vector<std::string>, std::string) {
  // Filled in together with the hand-over of a second start.
}

void handle_deep_link(const platform::AppRef&, const platform::Event&) {
  // Filled in together with the hand-over of a second start.
}
