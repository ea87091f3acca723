#pragma once
// What the first database connection needs of the flotation controller: it loads the signal
// set once the database is reachable. The flotation controller implements it beside
// UnitController; the service core finds it in controller slot 0.

namespace orvex {

class Database;

class SignalSetLoader {
public:
    virtual ~SignalSetLoader() = default;
    // True once the signal set has been loaded from the database.
    virtual bool Loaded() const = 0;
    // Loads the signal set through the work connection. False on failure (Loaded stays false).
    virtual bool LoadSignals(Database& work) = 0;
};

} // namespace orvex
