// Host transfers of the core: image read-back, buffer surfaces and scratch buffers.
