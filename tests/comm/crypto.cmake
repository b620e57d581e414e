ostrel_add_test(crypto_digest_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto/CryptoTest.cpp
  LIBS busgate_crypto
  TIMEOUT 60)
