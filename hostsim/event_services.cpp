// SPDX-License-Identifier: Apache-2.0
// Stand-in host: the events a module raises, recorded in order and made to
// fail on request.
#include "host/tavo_result.h"
#include "host/tavo_services.h"
#include "hostsim/hostsim.h"
#include "hostsim/hostsim_state.h"

namespace {

using hostsim::Event;
using hostsim::EventKind;

Event NewEvent(EventKind kind, const event_cb_info_t *cb_info) {
  Event event{};
  event.kind = kind;
  if (cb_info != nullptr) event.cb_info = *cb_info;
  return event;
}

// Every event is recorded, refused or not, so tests see what the module tried.
// A null callback cannot reach the host: RESULT_BAD_PARAM.
uint32_t Raise(Event event, bool arguments_valid) {
  hostsim::detail::State &state = hostsim::detail::GetState();
  const uint32_t injected =
      hostsim::detail::CountAgainst(state.failures.events[static_cast<size_t>(event.kind)]);
  event.result = injected != 0 ? injected : (arguments_valid ? RESULT_OK : RESULT_BAD_PARAM);
  state.records.events.push_back(event);
  return event.result;
}

}  // namespace

extern "C" {

uint32_t tavo_cmn_update_kpps_event(event_cb_info_t *cb_info, uint32_t kpps) {
  Event event = NewEvent(EventKind::Kpps, cb_info);
  event.a = kpps;
  return Raise(event, cb_info != nullptr);
}

uint32_t tavo_cmn_update_bandwidth_event(event_cb_info_t *cb_info, uint32_t code_bw,
                                         uint32_t data_bw) {
  Event event = NewEvent(EventKind::Bandwidth, cb_info);
  event.a = code_bw;
  event.b = data_bw;
  return Raise(event, cb_info != nullptr);
}

uint32_t tavo_cmn_update_port_data_threshold_event(event_cb_info_t *cb_info, uint32_t threshold,
                                                   uint32_t is_input, uint32_t port_index) {
  Event event = NewEvent(EventKind::PortThreshold, cb_info);
  event.a = threshold;
  event.is_input = is_input;
  event.port_index = port_index;
  return Raise(event, cb_info != nullptr);
}

uint32_t tavo_cmn_output_media_fmt_event_v2(event_cb_info_t *cb_info,
                                            out_media_fmt_t *out_media_fmt, uint32_t is_input,
                                            uint32_t port_index) {
  Event event = NewEvent(EventKind::OutputMediaFormat, cb_info);
  event.is_input = is_input;
  event.port_index = port_index;
  if (out_media_fmt != nullptr) event.media_fmt = *out_media_fmt;
  return Raise(event, cb_info != nullptr && out_media_fmt != nullptr);
}

}  // extern "C"
