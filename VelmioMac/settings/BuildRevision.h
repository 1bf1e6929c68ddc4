#pragma once

// The source revision this build was made from (`git describe`), or "unknown" when it was built
// outside a repository. Generated at build time.
const char* buildRevision();
