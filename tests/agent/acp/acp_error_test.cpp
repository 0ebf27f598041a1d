/*
 * Checks that each ACPError factory produces the expected user-facing text, and that what()
 * returns the same text as description().
 */
#include "agent/acp/acp_error.hpp"

#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

TEST(ACPErrorDescription, IsFrenchButForTheAgentsOwnMessage) {
    struct Case {
        ACPError error;
        const char* description;
    };
    // Every description is in French except the rpcError one, which passes the agent's own message
    // through unchanged and ignores the code.
    const Case cases[] = {
        {ACPError::timeout("session/list"), "Délai dépassé sur `session/list`."},
        {ACPError::rpcError(-32603, "Internal error: quota"), "Internal error: quota"},
        {ACPError::invalidResponse("initialize"), "Réponse ACP inattendue : initialize"},
        {ACPError::agyNotFound(), "Impossible de trouver le binaire `agy` sur ce Mac."},
        {ACPError::processStopped(), "Le processus `agy acp` s'est arrêté."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_STREQ(c.error.what(), c.description);
    }
}

} // namespace
} // namespace oriel::agent
