// The flash-store staging road of the update driver, for kavlstage and the
// benchmark: construction, set-up, one copy transaction over the images,
// deletion. It stops at the first step that fails.
#ifndef SIM_KAVLSTAGEROAD_H
#define SIM_KAVLSTAGEROAD_H

#include <string>
#include <vector>

// The Kavl code of the step that failed (0 when all went through); report
// receives one line per failed step.
int kavlStageRoad(const std::vector<std::string>& images, std::string& report);

#endif
