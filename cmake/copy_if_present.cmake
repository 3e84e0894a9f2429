# Copies FROM to TO when FROM exists and differs; does nothing otherwise (a file fetched later
# by the set-up is copied at the next build).
if(EXISTS "${FROM}")
  file(COPY_FILE "${FROM}" "${TO}" ONLY_IF_DIFFERENT)
endif()
