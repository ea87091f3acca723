#pragma once
// Dosing control on the flotation poll thread: doser coefficients written on the operator's
// request, set-point vectors from control_vector written until the panel reads them back,
// and section mode changes journaled.

#include "Clock.h"

#include <array>
#include <string>

namespace orvex {

// Set-point signals in the order of TPUF_control::SetPoints, and their write channels.
inline const std::array<std::string, 4> kSetPointNames{"ZRRS1", "ZRRS2", "ZRRP1", "ZRRP2"};
inline const std::array<std::string, 4> kSetPointChannels{"_ZRRS1", "_ZRRS2", "_ZRRP1", "_ZRRP2"};
// Doser coefficient write channels: collector 1, 2, frother 1, 2.
inline const std::array<std::string, 4> kCoefficientChannels{"_KDR1", "_KDR2", "_KDP1", "_KDP2"};

// Whether value reaches the panel as the same 32-bit float (finite, within its range).
bool FitsPanelFloat(double value);

// "Секция №1: Включен автоматический режим управления." for section and its mode flags
// (non-zero means set).
std::string SectionStateMessage(int section, double automatic, double manual);

// "select ZRRS1 Rez from control_vector where RecMoment='yyyy-mm-dd hh:nn:ss'".
std::string SetPointSelect(const std::string& column, TDateTime moment);

} // namespace orvex
