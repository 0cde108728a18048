// The operators' panel: a placeholder until the page is written.
