#pragma once

namespace lumora {

class LumoraViewController;

// Developer hook for looking at the running application without a display:
//   LUMORA_SCREENSHOT=file.png       grab the window into file.png and quit
//   LUMORA_SCREENSHOT_AFTER=ms       when (default 3500 ms after start)
//   LUMORA_SCREENSHOT_STEPS=list     steps run just before, separated by ",":
//                                    "rotate", "alert:<code>", "open:<view code>"
//   LUMORA_SCREENSHOT_SETTLE=ms      wait between the steps and the grab (default 1000 ms)
void installScreenshotHook(LumoraViewController &vc);

}
