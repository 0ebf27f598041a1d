/*
 * Turns each error case into its user-facing text; std::visit calls the overload that matches the
 * held alternative, so every case of the variant needs one here or the visit does not compile.
 */
#include "agent/acp/acp_error.hpp"

namespace oriel::agent {
namespace {

struct Describe {
    std::string operator()(const ACPError::Timeout& c) const {
        return "Délai dépassé sur `" + c.method + "`.";
    }
    std::string operator()(const ACPError::RpcError& c) const { return c.message; }
    std::string operator()(const ACPError::InvalidResponse& c) const {
        return "Réponse ACP inattendue : " + c.detail;
    }
    std::string operator()(const ACPError::AgyNotFound&) const {
        return "Impossible de trouver le binaire `agy` sur ce Mac.";
    }
    std::string operator()(const ACPError::ProcessStopped&) const {
        return "Le processus `agy acp` s'est arrêté.";
    }
};

} // namespace

// Members initialize in declaration order, so description_ reads value_ after the move, never the
// emptied parameter.
ACPError::ACPError(Case value)
    : value_(std::move(value))
    , description_(std::visit(Describe{}, value_)) {}

} // namespace oriel::agent
