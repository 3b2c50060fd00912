// What the web side serves, taken from the installation: the tracking overlays as they stand at
// a simulated time, the "IsAvailable" answer and the update files.
#pragma once

#include <string>

#include "sim/http/sim_http_server.h"
#include "sim/model.h"

namespace torvin::sim {

// "YYYYMMDDHHMM" of a UTC time, the key form of chart times.
std::string WebKey(SimTime t);
// "MM/DD/YYYY HH:MM:SS" of a UTC time, the form of the load, departure and return times.
std::string WebTimeText(SimTime t);

// The update file of an offer: its `text` when given, else generated in the client's format
// ("Version=", "Url=" and, when there are notes, "Notes=" lines).
std::string UpdateFileText(const SimUpdateOffer& offer);

// The web data at simulated time `now` (see SimTrackingOverlay for how times ahead are treated).
SimWebData BuildWebData(const Installation& ins, SimTime now);

}  // namespace torvin::sim
