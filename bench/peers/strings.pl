# Strings: building, joining, splitting, replacing and counting.
use strict;
use warnings;

sub run {
    my ($n) = @_;
    my ($total, $longest, $sevens) = (0, 0, 0);
    for my $k (0 .. 9) {
        my @parts;
        for my $i (0 .. $n - 1) {
            push @parts, ($i * 7 + $k) . '';
        }
        my $s = join(',', @parts);
        my @fields = split(/,/, $s);
        $total += length($_) for @fields;
        (my $r = $s) =~ s/7/seven/g;
        my $m = () = $r =~ /seven/g;
        $sevens += $m;
        my $u = uc($r);
        $longest = length($u) if length($u) > $longest;
    }
    return ($total, $longest, $sevens);
}

my $n = @ARGV ? $ARGV[0] : 30000;
printf "total %d longest %d sevens %d\n", run($n);
