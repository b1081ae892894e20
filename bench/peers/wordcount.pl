# Word counting: generated words tallied in a hash.
use strict;
use warnings;

my @SYLLABLES = ('ka', 'lo', 'mi', 'ne', 'ru', 'so', 'ti', 'va');

sub run {
    my ($n) = @_;
    my %counts;
    my $seed = 42;
    for my $i (1 .. $n) {
        $seed = ($seed * 1309 + 13849) % 65536;
        my $w = $SYLLABLES[$seed & 7] . $SYLLABLES[($seed >> 3) & 7];
        if ($seed & 64) {
            $w = $w . $SYLLABLES[($seed >> 7) & 7];
        }
        $counts{$w} = ($counts{$w} // 0) + 1;
    }
    my ($top, $letters) = (0, 0);
    for my $w (keys %counts) {
        my $c = $counts{$w};
        $top = $c if $c > $top;
        $letters += length($w) * $c;
    }
    return (scalar(keys %counts), $top, $letters);
}

my $n = @ARGV ? $ARGV[0] : 2000000;
printf "distinct %d top %d letters %d\n", run($n);
